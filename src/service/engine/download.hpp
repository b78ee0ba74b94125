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
#include "service/util/unique_fd.hpp"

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

// A complete engine tree, unpacked and verified beside the platform folder it
// is for and held by this process. It goes in place only once the record
// names it (`install`); dropped, it is removed. When the process dies between
// the record and the swap, the next settling of the version folder swaps it in.
class StagedEngine {
 public:
  StagedEngine() = default;
  StagedEngine(std::filesystem::path target, std::filesystem::path path, UniqueFd lock);
  StagedEngine(StagedEngine&& other) noexcept;
  StagedEngine& operator=(StagedEngine&& other) noexcept;
  StagedEngine(const StagedEngine&) = delete;
  StagedEngine& operator=(const StagedEngine&) = delete;
  ~StagedEngine();

  const std::filesystem::path& target() const { return m_target; }
  // Swap the tree into its platform folder (the old tree is removed).
  Status install();

 private:
  void drop();
  std::filesystem::path m_target;
  std::filesystem::path m_path;
  UniqueFd m_lock;
};

// One platform: download `url` to a temporary archive, check `sha256`, unpack
// it beside `target_dir`; reports Started, Progress, Status and Finished under
// `ctx`'s id. Errors read "Failed downloading {platform}" over the cause.
boost::asio::awaitable<Result<StagedEngine>> download_engine_platform_task(std::string version, std::string platform,
                                                                          std::string url,
                                                                          std::filesystem::path target_dir,
                                                                          std::string sha256, TaskContext ctx);

// Unpack the .tar.zst at `archive` so that it becomes `target_dir`: filled
// beside it and renamed into place, so a failure leaves the old content.
// Entries with ".." are skipped; links and parents leading outside are refused;
// devices and FIFOs are skipped; set-id and sticky bits are dropped.
Status extract_engine_archive_blocking(const std::filesystem::path& target_dir, const std::filesystem::path& archive);

// The same for an archive with the digest `sha256` that arrives through
// `stream` while it downloads; the tree is kept only when the stream ends with
// a good verdict, and is left staged beside `target_dir`.
Result<StagedEngine> stage_engine_stream_blocking(const std::filesystem::path& target_dir, ByteStream& stream,
                                                  const std::string& sha256);

// Settle what killed runs left in the version folder `version_dir`
// (.kivo/engine/{version}): a staged tree that meta.json already names is
// swapped in, every other work folder no live run holds is removed.
void settle_engine_version_dir(const std::filesystem::path& version_dir);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string rfc3339_now_millis();

}  // namespace kivo
