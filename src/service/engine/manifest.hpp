#pragma once

// The release manifest versions.json and the "engine" section of kivo.json.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"

namespace kivo {

// The built-in address of the release manifest.
inline constexpr std::string_view k_builtin_manifest_url = "https://releases.kivo-engine.com/releases/versions.json";

struct AssetInfo {
  std::string url;     // "url"
  std::string sha256;  // "sha256": hexadecimal, any case
  std::uint64_t size = 0;  // "size": informational
  bool operator==(const AssetInfo&) const = default;
};

struct VersionEntry {
  std::string published_at;                          // "published_at"
  std::map<std::string, AssetInfo, std::less<>> assets;  // "assets": platform id to archive
  bool operator==(const VersionEntry&) const = default;
};

struct ChannelInfo {
  std::string latest;                                    // "latest"
  std::map<std::string, VersionEntry, std::less<>> versions;  // "versions"
  bool operator==(const ChannelInfo&) const = default;
};

struct VersionsJson {
  std::uint32_t schema_version = 0;                       // "schema_version"
  std::map<std::string, ChannelInfo, std::less<>> channels;  // "channels"
  bool operator==(const VersionsJson&) const = default;
};

// Read `text` as a VersionsJson strictly; the JSON reader's message on failure
// (the schema version is not checked here).
Result<VersionsJson> parse_versions_json(std::string_view text);

// Fetch and read the manifest at `url`; "Failed to parse versions.json from {url}"
// over the reader's message, or the unsupported-schema error for a layout other than 2.
boost::asio::awaitable<Result<VersionsJson>> fetch_versions_manifest(std::string url);

struct EngineConfig {
  std::string cdn_url = std::string(k_builtin_manifest_url);  // "cdnUrl": the full manifest address
  std::string channel = "stable";                             // "channel"
  std::optional<std::string> version;                         // "version": the pinned version
  bool operator==(const EngineConfig&) const = default;
};

// Return the "engine" section of `root`/kivo.json; defaults for whatever is missing or wrong.
EngineConfig read_engine_config(const std::filesystem::path& root);

// Return "Failed to parse kivo.json: {}" over the reader's error.
Error kivo_json_parse_error(Error reader_error);

// Merge `channel`, `cdn_url` and `version` into the "engine" section of
// `root`/kivo.json (texts trimmed; an empty address or version removes its key).
Status save_engine_config(const std::filesystem::path& root, std::string_view channel, std::string_view cdn_url,
                          std::string_view version);

}  // namespace kivo
