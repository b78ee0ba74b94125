#pragma once

// Putting one engine version into a project's engine store: one sub-task per
// platform downloads, verifies and unpacks its archive; the request records
// the result in meta.json.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/engine/manifest.hpp"
#include "service/engine/store.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

class ByteStream;

// Download `version` of `channel` for `platforms` into the store under `root`,
// skipping platforms already recorded with the manifest's digest, and record
// them in meta.json (active when `activate` or when nothing is active).
// Returns the record as written. Only the platform sub-tasks send events; when
// one fails, the others are awaited and the first failure in request order is returned.
boost::asio::awaitable<Result<EngineMeta>> download_engine_version(std::filesystem::path root, VersionsJson manifest,
                                                                   std::string channel, std::string version,
                                                                   std::vector<std::string> platforms, bool activate,
                                                                   TaskContext ctx);

// One platform: download `url` to a temporary archive, check `sha256`, unpack
// it into `target_dir`; reports Started, Progress, Status and Finished under
// `ctx`'s id. Errors read "Failed downloading {platform}" over the cause.
boost::asio::awaitable<Status> download_engine_platform_task(std::string version, std::string platform,
                                                             std::string url, std::filesystem::path target_dir,
                                                             std::string sha256, TaskContext ctx);

// Unpack the .tar.zst at `archive` so that it becomes `target_dir`: filled
// beside it and renamed into place, so a failure leaves the old content.
// Entries with ".." are skipped; links and parents leading outside are refused;
// devices and FIFOs are skipped; set-id and sticky bits are dropped.
Status extract_engine_archive_blocking(const std::filesystem::path& target_dir, const std::filesystem::path& archive);

// The same for an archive that arrives through `stream` while it downloads;
// the folder is swapped in only when the stream ends with a good verdict.
Status extract_engine_stream_blocking(const std::filesystem::path& target_dir, ByteStream& stream);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string rfc3339_now_millis();

}  // namespace kivo
