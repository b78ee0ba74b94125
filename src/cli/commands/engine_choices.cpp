/*
 * Turns manifest data into ordered lists and prompt options, and maps the picked positions back to
 * names. The option builders keep the order of the list they are given, so an index from a prompt
 * is valid for that same list. A caller therefore sorts once and passes the one result to the
 * option builder and the position search.
 */
#include "cli/commands/engine_choices.hpp"

#include <algorithm>

#include "service/platform.hpp"

namespace kivo::cli {

// The pointers refer to entries inside `channel`, so it must outlive the result and its versions
// must not be changed meanwhile.
std::vector<std::pair<std::string, const VersionEntry*>> versions_by_publication(const ChannelInfo& channel) {
  std::vector<std::pair<std::string, const VersionEntry*>> out;
  for (const auto& [version, entry] : channel.versions) out.emplace_back(version, &entry);
  // The times are compared as text, which follows time order while they share one format and
  // offset: "2024-05-02T…" sorts before "2024-04-30T…". Equal times keep the order of
  // `channel.versions`.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second->published_at > b.second->published_at; });
  return out;
}

std::vector<SelectOption> build_version_options(const std::vector<std::pair<std::string, const VersionEntry*>>& versions,
                                                const ChannelInfo& channel) {
  std::vector<SelectOption> options;
  for (const auto& [version, entry] : versions) {
    const std::string& published = entry->published_at;
    // The date part of an RFC 3339 time, unless that would cut a character.
    bool cut = published.size() > 10 && (static_cast<unsigned char>(published[10]) & 0xC0) != 0x80;
    // For "2024-05-02T10:00:00Z", byte 10 is "T", so the hint is "2024-05-02". If byte 10 has the
    // form 10xxxxxx, it continues a UTF-8 character and the text stays whole, as does text of ten
    // bytes or fewer.
    std::string date = cut ? published.substr(0, 10) : published;
    options.push_back({version, version == channel.latest ? date + " · latest" : date});
  }
  return options;
}

std::optional<std::size_t> position_of_version(const std::vector<std::pair<std::string, const VersionEntry*>>& versions,
                                               std::string_view version) {
  for (std::size_t i = 0; i < versions.size(); ++i)
    if (versions[i].first == version) return i;
  return std::nullopt;
}

std::vector<SelectOption> build_download_platform_options(const std::vector<std::string>& platforms) {
  std::vector<SelectOption> options;
  for (const auto& id : platforms) options.push_back({id, id == k_host_platform ? "current platform" : ""});
  return options;
}

std::optional<std::size_t> find_host_platform_position(const std::vector<std::string>& platforms) {
  for (std::size_t i = 0; i < platforms.size(); ++i)
    if (platforms[i] == k_host_platform) return i;
  return std::nullopt;
}

// Indices past the end are skipped. No indices give an empty list, which run_download takes as
// nothing to download.
std::vector<std::string> collect_selected_platforms(const std::vector<std::string>& platforms,
                                                    const std::vector<std::size_t>& indices) {
  std::vector<std::string> out;
  for (std::size_t i : indices)
    if (i < platforms.size()) out.push_back(platforms[i]);
  return out;
}

bool all_platforms_current(const std::vector<std::string>& platforms, const DownloadedVersion& downloaded,
                           const VersionEntry& entry) {
  for (const auto& id : platforms) {
    auto have = downloaded.platforms.find(id);
    auto asset = entry.assets.find(id);
    // A platform missing on either side counts as not current, and the end tests must come before
    // the digests are read. An empty `platforms` gives true.
    if (have == downloaded.platforms.end() || asset == entry.assets.end() || have->second.sha256 != asset->second.sha256)
      return false;
  }
  return true;
}

std::string join_comma(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

boost::asio::awaitable<Result<VersionsJson>> fetch_manifest_with_spinner(std::string url) {
  // An Asio awaitable starts nothing until it is awaited, so the request does not begin on this
  // line.
  auto fetch = fetch_versions_manifest(std::move(url));
  auto manifest = co_await with_spinner<Result<VersionsJson>>("Fetching engine version manifest...", std::move(fetch));
  co_return manifest;
}

}  // namespace kivo::cli
