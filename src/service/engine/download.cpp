#include "service/engine/download.hpp"

// g++ 12 pairs asio's coroutine-frame allocation (aligned_alloc through its
// recycling allocator) with the wrong deallocator in its analysis; the pair is correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "service/http.hpp"
#include "service/util/byte_stream.hpp"
#include "service/util/fs.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/oneshot.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace {

struct PlatformJob {
  std::string platform;
  AssetInfo asset;
  fs::path dir;
};

// The archive is unpacked while it downloads: the download thread writes the
// temporary archive, hashes it and hands each chunk on, a second job decodes
// and a third writes the tree beside the old one. The tree is kept (staged)
// only once the whole archive has arrived with the manifest's digest.
asio::awaitable<Result<StagedEngine>> platform_work(std::string url, fs::path archive, fs::path target_dir,
                                                    std::string sha256, TaskContext ctx) {
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_shared<ByteStream>();
  auto [unpacked_tx, unpacked] = oneshot_channel<Status>();
  auto staged = std::make_shared<StagedEngine>();
  auto unpack_job = [target_dir, stream, staged, sha256]() -> Status {
    auto tree = stage_engine_stream_blocking(target_dir, *stream, sha256);
    if (!tree) return fail(std::move(tree.error()));
    *staged = std::move(*tree);
    return {};
  };
  asio::co_spawn(ex, run_blocking(std::move(unpack_job)),
                 [tx = std::move(unpacked_tx)](std::exception_ptr ep, Status st) mutable {
                   tx.send(ep ? Status(fail(error_from_exception(ep))) : std::move(st));
                 });

  TaskContext download_ctx = ctx.clone();
  auto tap = [stream](std::string_view bytes) { stream->write(bytes); };
  auto downloaded = co_await download_url_to_file_tapped(url, archive, sha256, std::move(download_ctx), tap);
  Status verdict = downloaded;
  if (verdict && ctx.is_cancelled()) verdict = fail("Operation cancelled.");
  if (verdict) ctx.status("Extracting to " + target_dir.string());
  stream->finish(verdict);
  auto extracted = co_await unpacked.recv();
  // A failed download says why; the unpacking then only stopped because of it.
  if (!verdict) co_return fail(std::move(verdict.error()));
  // No verdict at all: the unpacking was dropped unfinished, as at shutdown.
  if (!extracted) co_return fail("Operation cancelled.");
  if (!*extracted) co_return fail(std::move(extracted->error()));
  co_return std::move(*staged);
}

}  // namespace

std::string rfc3339_now_millis() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

asio::awaitable<Result<StagedEngine>> download_engine_platform_task(std::string version, std::string platform,
                                                                   std::string url, fs::path target_dir,
                                                                   std::string sha256, TaskContext ctx) {
  ctx.started(TaskKind::engine_download, "Download " + version + " (" + platform + ")");
  // The archive lies in a folder of its own that this process holds, so that
  // what a killed run left (the partial file, or the whole archive once it
  // was renamed into place) goes with the next download.
  auto work_dir = HeldTempDir::create("kivo-engine-{}");
  if (!work_dir) {
    Error error = std::move(work_dir.error()).context("Failed downloading " + platform);
    ctx.finished(outcome_of_failure(ctx, error));
    co_return fail(std::move(error));
  }
  fs::path archive = work_dir->path() / "kivo-engine.tar.zst";
  TaskContext work_ctx = ctx.clone();
  auto result = co_await platform_work(url, archive, target_dir, sha256, std::move(work_ctx));
  if (result) {
    ctx.finished(TaskOutcome::succeeded());
    co_return std::move(*result);
  }
  Error error = std::move(result.error()).context("Failed downloading " + platform);
  ctx.finished(outcome_of_failure(ctx, error));
  co_return fail(std::move(error));
}

asio::awaitable<Result<EngineMeta>> download_engine_version(fs::path root, VersionsJson manifest, std::string channel,
                                                            std::string version, std::vector<std::string> platforms,
                                                            bool activate, TaskContext ctx) {
  auto channel_it = manifest.channels.find(channel);
  if (channel_it == manifest.channels.end()) co_return fail("Channel \"" + channel + "\" not found.");
  auto version_it = channel_it->second.versions.find(version);
  if (version_it == channel_it->second.versions.end()) co_return fail("Version \"" + version + "\" not found.");
  const VersionEntry& entry = version_it->second;

  // What downloads killed midway left in the temporary folder; a live one holds its folder.
  HeldTempDir::remove_abandoned("kivo-engine-{}");
  remove_unheld_files(temp_path("").parent_path(), [](std::string_view name) {
    return name.starts_with(".kivo-engine-") && name.find(".tar.zst.part-") != std::string_view::npos;
  });
  // What a run killed between its record and its swap left is settled first,
  // so that the check below sees the tree the record names.
  if (check_engine_path_segment(version, "version")) settle_engine_version_dir(root / ".kivo" / "engine" / version);

  EngineMeta meta = load_engine_meta(engine_meta_path(root)).value_or(EngineMeta{});
  std::map<std::string, PlatformDownload, std::less<>> recorded;
  if (auto it = meta.downloads.find(version); it != meta.downloads.end()) recorded = it->second.platforms;

  // Every platform is checked before anything is fetched. A platform named
  // twice is fetched once: two tasks would unpack into one directory. A
  // platform is current only when its folder is still there.
  std::vector<PlatformJob> jobs;
  std::set<std::string, std::less<>> queued;
  for (const auto& id : platforms) {
    auto asset = entry.assets.find(id);
    if (asset == entry.assets.end()) co_return fail("No asset for platform \"" + id + "\" in " + version + ".");
    auto known = recorded.find(id);
    if (known != recorded.end() && known->second.sha256 == asset->second.sha256) {
      auto dir = engine_platform_dir(root, version, id);
      std::error_code ec;
      if (dir && fs::is_directory(*dir, ec)) continue;
    }
    if (!queued.insert(id).second) continue;
    jobs.push_back(PlatformJob{id, asset->second, {}});
  }
  // Refuse bad path segments before any task starts, so none runs on unrecorded.
  for (auto& job : jobs) {
    auto dir = engine_platform_dir(root, version, job.platform);
    if (!dir) co_return fail(std::move(dir.error()));
    job.dir = std::move(*dir);
  }

  // The trees fetched, each complete beside the folder it replaces.
  std::vector<StagedEngine> staged;
  if (!jobs.empty()) {
    auto ex = co_await asio::this_coro::executor;
    std::vector<OneshotReceiver<Result<StagedEngine>>> done;
    for (const PlatformJob& job : jobs) {
      auto [tx, rx] = oneshot_channel<Result<StagedEngine>>();
      done.push_back(std::move(rx));
      auto handler = [tx = std::move(tx)](std::exception_ptr ep, Result<StagedEngine> staged) mutable {
        tx.send(ep ? Result<StagedEngine>(fail(error_from_exception(ep))) : std::move(staged));
      };
      asio::co_spawn(ex,
                     download_engine_platform_task(version, job.platform, job.asset.url, job.dir, job.asset.sha256,
                                                   ctx.subtask()),
                     std::move(handler));
    }
    // Every task is awaited, failed or not, so that none is still unpacking
    // when the request returns; the first failure in request order is reported.
    std::vector<std::optional<Result<StagedEngine>>> results;
    for (auto& rx : done) {
      auto result = co_await rx.recv();
      results.push_back(std::move(result));
    }
    for (auto& result : results) {
      if (!result) co_return fail("Operation cancelled.");
      if (!*result) co_return fail(std::move(result->error()));
    }
    for (auto& result : results) staged.push_back(std::move(**result));
  }

  // Recorded under the store's lock on the record as it is now, so that what
  // other commands wrote meanwhile (other platforms, a switch) stays. The old
  // trees stay in place until the record naming the new ones is written: a
  // record that cannot be written leaves the store as it was, and a run killed
  // after it leaves staged trees that the next one swaps in. The swaps are
  // made under the same lock, so that two requests cannot cross record and tree.
  const std::string now = rfc3339_now_millis();
  auto written = update_engine_meta(root, [&](EngineMeta& current, bool) -> Status {
    std::map<std::string, PlatformDownload, std::less<>> now_recorded;
    if (auto it = current.downloads.find(version); it != current.downloads.end())
      now_recorded = it->second.platforms;
    for (const auto& id : platforms) {
      const AssetInfo& asset = entry.assets.find(id)->second;
      PlatformDownload record{asset.sha256, now};
      if (!queued.contains(id)) {
        auto latest = now_recorded.find(id);
        record = latest != now_recorded.end() ? latest->second : recorded.find(id)->second;
      }
      now_recorded.insert_or_assign(id, std::move(record));
    }
    current.downloads.insert_or_assign(version,
                                       DownloadedVersion{channel, entry.published_at, std::move(now_recorded)});
    if (activate || !current.active) current.active = ActiveEngine{version, channel};
    return {};
  }, [&](const EngineMeta&) -> Status {
    for (auto& tree : staged) {
      auto st = tree.install();
      if (!st) return fail(std::move(st.error()).context("Failed installing " + tree.target().filename().string()));
    }
    return {};
  });
  if (!written) co_return fail(std::move(written.error()));
  co_return std::move(*written);
}

}  // namespace kivo
