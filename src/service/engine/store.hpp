#pragma once

// The project's engine store: .kivo/engine/meta.json and one directory per
// downloaded version and platform.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/util/error.hpp"

namespace kivo {

struct PlatformDownload {
  std::string sha256;         // "sha256": the archive's digest as the manifest gave it
  std::string downloaded_at;  // "downloadedAt": RFC 3339 time
  bool operator==(const PlatformDownload&) const = default;
};

struct DownloadedVersion {
  std::string channel;       // "channel"
  std::string published_at;  // "publishedAt"
  std::map<std::string, PlatformDownload, std::less<>> platforms;  // "platforms"
  bool operator==(const DownloadedVersion&) const = default;
};

struct ActiveEngine {
  std::string version;  // "version"
  std::string channel;  // "channel"
  bool operator==(const ActiveEngine&) const = default;
};

struct EngineMeta {
  std::optional<ActiveEngine> active;                   // "active", null when absent
  std::map<std::string, DownloadedVersion, std::less<>> downloads;  // "downloads"
  bool operator==(const EngineMeta&) const = default;
};

// Return .kivo/engine/meta.json under `root`.
std::filesystem::path engine_meta_path(const std::filesystem::path& root);
// Return .kivo/engine/{version}/{platform} under `root`; an error when a segment is not allowed.
Result<std::filesystem::path> engine_platform_dir(const std::filesystem::path& root, std::string_view version,
                                                  std::string_view platform);
// Check one engine path segment; `what` is "version" or "platform".
Status check_engine_path_segment(std::string_view segment, std::string_view what);

// Return the record at `path`; absent when missing, unreadable or not a valid record.
std::optional<EngineMeta> load_engine_meta(const std::filesystem::path& path);
// Read a record from `text` strictly; the reader's error otherwise.
Result<EngineMeta> parse_engine_meta(std::string_view text);
// The written form of `meta` (pretty JSON, one line feed at the end).
std::string engine_meta_to_text(const EngineMeta& meta);
// Write `meta` to `path` (parents created; replaced whole through a temporary file).
Status save_engine_meta(const std::filesystem::path& path, const EngineMeta& meta);

// Change meta.json under an exclusive lock on .kivo/engine/meta.json.lock: the
// record is read again under the lock (`found` is false when it is absent and
// `meta` starts empty) and `change` applied to it, so that commands running at
// the same time add up instead of undoing each other. When `change` fails
// nothing is written. `after_write`, when given, runs under the same lock once
// the record is written (its failure is returned; the record stays written).
// Returns the record as written.
Result<EngineMeta> update_engine_meta(const std::filesystem::path& root,
                                      const std::function<Status(EngineMeta& meta, bool found)>& change,
                                      const std::function<Status(const EngineMeta& meta)>& after_write = {});

// Make the downloaded `version` active and rewrite meta.json; return the new record.
Result<EngineMeta> activate_engine_version(const std::filesystem::path& root, std::string_view version);

// The native engine executable of `platform` ("kivo", "kivo.exe"), absent for others.
std::optional<std::string_view> engine_executable_name(std::string_view platform);

// The platforms a download takes by default: the host, the browser build and
// every platform of the active version; sorted, without repeats.
std::vector<std::string> default_download_platforms(const EngineMeta& meta);

}  // namespace kivo
