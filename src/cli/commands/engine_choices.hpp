#pragma once

// The choices the download, update and switch commands offer and test: option
// lists for the prompts and the checks around them. No terminal I/O here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/ui/terminal.hpp"
#include "service/engine/manifest.hpp"
#include "service/engine/store.hpp"

namespace kivo::cli {

// A channel's versions with their entries, newest `published_at` first (stable).
std::vector<std::pair<std::string, const VersionEntry*>> versions_by_publication(const ChannelInfo& channel);

// One option per version: the label is the version, the hint its date (" · latest" added for the channel's latest).
std::vector<SelectOption> build_version_options(const std::vector<std::pair<std::string, const VersionEntry*>>& versions,
                                                const ChannelInfo& channel);
// The index of `version` in `versions`, if present.
std::optional<std::size_t> position_of_version(const std::vector<std::pair<std::string, const VersionEntry*>>& versions,
                                               std::string_view version);

// One option per platform; the host platform is hinted "current platform".
std::vector<SelectOption> build_download_platform_options(const std::vector<std::string>& platforms);
// The index of the host platform in `platforms`, if present.
std::optional<std::size_t> find_host_platform_position(const std::vector<std::string>& platforms);
// The platforms at `indices`, in the order of the indices.
std::vector<std::string> collect_selected_platforms(const std::vector<std::string>& platforms,
                                                    const std::vector<std::size_t>& indices);

// True when every platform in `platforms` is downloaded with the digest `entry` lists.
bool all_platforms_current(const std::vector<std::string>& platforms, const DownloadedVersion& downloaded,
                           const VersionEntry& entry);

// `items` joined with ", ".
std::string join_comma(const std::vector<std::string>& items);

// The release manifest at `url`, fetched behind "Fetching engine version manifest...".
boost::asio::awaitable<Result<VersionsJson>> fetch_manifest_with_spinner(std::string url);

}  // namespace kivo::cli
