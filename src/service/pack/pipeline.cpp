// pack_project: announce the task, check the request, log the plan, build the
// project, then let staging fill .kivo/tmp-pack and write the result.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "service/android/config.hpp"
#include "service/copy.hpp"
#include "service/engine/download.hpp"
#include "service/engine/store.hpp"
#include "service/node/package_manager.hpp"
#include "service/pack/archive.hpp"
#include "service/pack/pack.hpp"
#include "service/pack/staging.hpp"
#include "service/platform.hpp"
#include "service/project/multires.hpp"
#include "service/util/fs.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_android_target = "android-aarch64";
// The formats "Invalid --android-format" lists, in its order.
constexpr std::array<std::string_view, 4> k_android_formats{"debug-apk", "release-apk", "release-aab",
                                                            "android-project"};

std::string supported_android_formats() {
  std::string out;
  for (auto f : k_android_formats) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

Status check_cancelled(const TaskContext& ctx) {
  if (ctx.is_cancelled()) return fail("Operation cancelled.");
  return {};
}

// The project's staging folder, held for one pack's whole run: an advisory
// lock on a file beside it, which the kernel drops when the process ends
// however it ends, so a killed pack never blocks the next one.
Result<UniqueFd> lock_staging(const fs::path& staging_dir) {
  std::error_code ec;
  fs::create_directories(staging_dir.parent_path(), ec);
  if (ec) return fail(Error::from_code(ec).context("Failed to create " + staging_dir.parent_path().string()));
  const fs::path path = staging_dir.parent_path() / (staging_dir.filename().string() + ".lock");
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!lock) return fail(Error::from_errno().context("Failed to open " + path.string()));
  if (int err = lock_exclusive(lock.get(), LockWait::no_wait); err != 0) {
    if (err == EWOULDBLOCK) return fail("Another pack of this project is running.");
    return fail(Error::from_code(std::error_code(err, std::generic_category())).context("Failed to lock " + path.string()));
  }
  return lock;
}

// `path` made absolute with every link in it resolved, also where what a link
// names does not exist yet (a dangling link is followed as far as its text goes).
fs::path resolve_links(const fs::path& path) {
  std::error_code ec;
  std::vector<fs::path> rest;
  for (const auto& part : fs::absolute(path, ec)) rest.push_back(part);
  std::reverse(rest.begin(), rest.end());
  fs::path at = "/";
  int links = 0;
  while (!rest.empty()) {
    fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    fs::path next = at / part;
    if (links < 40 && fs::is_symlink(fs::symlink_status(next, ec))) {
      fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        ++links;
        if (target.is_absolute()) at = "/";
        std::vector<fs::path> parts(target.begin(), target.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
        continue;
      }
    }
    at = std::move(next);
  }
  return at;
}

// True when `path` is `root` or lies below it, links resolved.
bool is_at_or_below(const fs::path& path, const fs::path& root) {
  const fs::path p = resolve_links(path);
  const fs::path r = resolve_links(root);
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return true;
}

// What killed packs left in the release folders: part files no writer holds,
// and the stamp folders they leave empty.
void remove_stale_release_parts(const fs::path& project) {
  std::error_code ec;
  fs::directory_iterator it(project / ".kivo" / "release", ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    std::error_code empty_ec;
    if (fs::is_empty(it->path(), empty_ec)) continue;  // an empty folder of someone else's making stays
    remove_stale_archive_parts(it->path());
    if (fs::is_empty(it->path(), empty_ec)) ::rmdir(it->path().c_str());
  }
}

// The staging plan a request asks for, before it is checked.
PackStaging plan_pack(const PackOptions& o, const fs::path& project, const VideoDecoderSource& video_source) {
  const bool framework = o.framework;
  PackStaging plan;
  plan.project_dir = project;
  plan.staging_dir = project / ".kivo" / "tmp-pack";
  plan.target = o.target;
  plan.android_format = o.android_format;
  plan.video_decoder = o.video_decoder;
  plan.signing_password = o.signing_password;
  plan.framework = framework;
  plan.compress = framework || o.compress;
  plan.archive_name = framework ? "framework.zip" : "game.zip";
  const std::string stamp = pack_release_stamp(std::chrono::system_clock::now());
  plan.output_dir = o.output ? project / *o.output : project / ".kivo" / "release" / stamp;
  plan.web = !framework && o.target == k_web_platform;
  plan.android = !framework && o.target == k_android_target;
  plan.video_source = video_source;
  return plan;
}

// The engine a game pack takes its platform files from; empty for a framework pack.
struct PackEngine {
  std::string version;
  std::optional<fs::path> platform_dir;
};

// Refuses a plan that cannot be packed, before anything is built or written.
Result<PackEngine> check_plan(const PackOptions& o, const PackStaging& plan) {
  // Staging empties its folder and removes it at the end: an output in there would go with it.
  if (is_at_or_below(plan.output_dir, plan.staging_dir))
    return fail("The output directory " + plan.output_dir.string() + " lies inside the staging folder " +
                plan.staging_dir.string() + ", which every pack empties and removes; choose another.");
  if (plan.framework) return PackEngine{};

  const fs::path& project = plan.project_dir;
  auto meta = load_engine_meta(engine_meta_path(project));
  if (!meta || !meta->active) return fail("No active engine version. Run \"kivo-devtool download\" first.");
  PackEngine engine;
  engine.version = meta->active->version;
  const std::string& version = engine.version;
  if (!o.target) return fail("Target platform is required unless --framework is used.");
  const std::string& target = *o.target;
  if (plan.android) {
    if (plan.compress) return fail("--compress is not supported for Android targets.");
    std::optional<std::string_view> format;
    if (o.android_format) format = *o.android_format;
    if (!is_android_format(format))
      return fail("Invalid --android-format. Supported values: " + supported_android_formats());
  } else if (!plan.web && !engine_executable_name(target)) {
    return fail("Unsupported target: \"" + target +
                "\".\nSupported targets: windows-amd64, linux-amd64, linux-aarch64, macos-amd64, macos-aarch64, " +
                std::string(k_web_platform) + ", " + std::string(k_android_target));
  }
  auto dir = engine_platform_dir(project, version, target);
  if (!dir) return fail(std::move(dir.error()));
  // A download killed between its record and its swap left the recorded tree beside its folder.
  settle_engine_version_dir(dir->parent_path());
  std::error_code ec;
  auto dir_status = fs::status(*dir, ec);
  if (ec || !fs::exists(dir_status))
    return fail("Platform \"" + target + "\" not downloaded for version " + version +
                ".\nRun \"kivo-devtool download\" to download it.");
  engine.platform_dir = *dir;
  return engine;
}

void log_plan(const TaskContext& ctx, const PackOptions& o, const PackStaging& plan, const PackEngine& engine) {
  if (plan.framework) {
    ctx.log(LogLevel::info, "Mode: framework");
  } else {
    ctx.log(LogLevel::info, "Target: " + *o.target);
    ctx.log(LogLevel::info, "Engine version: " + engine.version);
  }
  ctx.log(LogLevel::info, std::string("Compress: ") + (plan.compress ? "true" : "false"));
  if (plan.android) ctx.log(LogLevel::info, "Android format: " + o.android_format.value_or(""));
  if (o.video_decoder) ctx.log(LogLevel::info, "Video playback plugin: included");
  ctx.log(LogLevel::info, "Output: " + plan.output_dir.string());
}

// The project's own build script.
boost::asio::awaitable<Status> build_project(const fs::path& project, const TaskContext& ctx,
                                             PackageManagerProbe probe) {
  ctx.status("Building project...");
  ctx.log(LogLevel::info, "Building project...");
  std::vector<std::string> build_args{"run", "build"};
  std::string build_label = "Project build";
  TaskContext build_ctx = ctx.clone();
  auto built = co_await run_package_manager_command(project, std::move(build_args), std::move(build_label),
                                                    std::move(build_ctx), std::move(probe));
  if (!built) co_return fail(std::move(built.error()));
  ctx.log(LogLevel::success, "Build complete.");
  co_return Status{};
}

// An empty staging folder, with what earlier packs left removed first.
Status clear_leftovers(const TaskContext& ctx, const fs::path& project, const fs::path& staging_dir) {
  std::error_code ec;
  auto leftover = fs::symlink_status(staging_dir, ec);
  if (!ec && fs::exists(leftover)) {
    ctx.log(LogLevel::info, "Cleaning existing tmp-pack directory...");
    auto st = remove_tree(staging_dir);
    if (!st) return fail(std::move(st.error()));
  }
  fs::create_directories(staging_dir, ec);
  if (ec) return fail(Error::from_code(ec).context("Failed to create " + staging_dir.string()));
  remove_stale_release_parts(project);
  return {};
}

// What of the output path was there before staging began.
struct OutputBefore {
  bool output_existed = false;
  // The highest folder of the output path that is not there yet: what a failed
  // pack made of that path (.kivo/release for a first pack) goes again.
  fs::path first_made;
  bool game_existed = false;
};

OutputBefore note_output(const fs::path& output_dir) {
  std::error_code ec;
  OutputBefore before;
  before.output_existed = fs::exists(fs::symlink_status(output_dir, ec));
  before.first_made = output_dir;
  while (before.first_made.has_relative_path() &&
         !fs::exists(fs::symlink_status(before.first_made.parent_path(), ec)))
    before.first_made = before.first_made.parent_path();
  before.game_existed = fs::exists(fs::symlink_status(output_dir / "game", ec));
  return before;
}

// Removes the staging folder, and after a failed pack what it made of the output.
void clean_up(const TaskContext& ctx, const fs::path& staging_dir, const fs::path& output_dir,
              const OutputBefore& before, bool failed) {
  ctx.log(LogLevel::info, "Cleaning up tmp-pack...");
  (void)remove_tree(staging_dir);
  if (!failed) return;
  // An output folder this pack made and left empty (a stamp folder whose
  // archive never came) goes too; one that holds anything stays.
  if (!before.output_existed) {
    // A cancelled pack leaves nothing behind in a folder that is its own.
    if (ctx.is_cancelled()) (void)remove_tree(output_dir);
    for (fs::path dir = output_dir; dir.has_relative_path(); dir = dir.parent_path())
      if ((::rmdir(dir.c_str()) != 0 && errno != ENOENT) || dir == before.first_made) break;
  } else if (ctx.is_cancelled() && !before.game_existed) {
    (void)remove_tree(output_dir / "game");
  }
}

// What comes before the build: the asset check, the plan, its checks and its log lines.
Result<PackStaging> check_request(const PackOptions& o, const fs::path& project, const TaskContext& ctx,
                                  const VideoDecoderSource& video_source) {
  auto report = scan_multi_res_assets(project);
  if (!report) return fail(std::move(report.error()));
  report_multi_res_findings(*report, ctx.task_id, ctx.events);

  PackStaging plan = plan_pack(o, project, video_source);
  auto engine = check_plan(o, plan);
  if (!engine) return fail(std::move(engine.error()));
  plan.engine_platform_dir = engine->platform_dir;
  log_plan(ctx, o, plan, *engine);
  return plan;
}

boost::asio::awaitable<Result<fs::path>> pack_proper(const PackOptions& o, const fs::path& project,
                                                    const TaskContext& ctx, const VideoDecoderSource& video_source) {
  auto st = check_cancelled(ctx);
  if (!st) co_return fail(std::move(st.error()));
  // Before anything else, so that a second pack touches nothing of the first's.
  auto lock = lock_staging(project / ".kivo" / "tmp-pack");
  if (!lock) co_return fail(std::move(lock.error()));
  // The build's Node.js and package-manager probes run while the request is checked.
  auto probe = co_await PackageManagerProbe::start(project);
  std::optional<Result<PackStaging>> checked;
  std::exception_ptr thrown;
  try {
    checked = check_request(o, project, ctx, video_source);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown || !*checked) {
    // Their children go before the lock does, and their tasks before the pack
    // (see PackageManagerProbe::settle), on this path too.
    co_await probe.settle();
    if (thrown) std::rethrow_exception(thrown);
    co_return fail(std::move(checked->error()));
  }
  PackStaging plan = std::move(**checked);

  st = co_await build_project(project, ctx, std::move(probe));
  if (!st) co_return fail(std::move(st.error()));
  st = check_cancelled(ctx);
  if (!st) co_return fail(std::move(st.error()));

  st = clear_leftovers(ctx, project, plan.staging_dir);
  if (!st) co_return fail(std::move(st.error()));
  const fs::path staging_dir = plan.staging_dir;
  const fs::path output_dir = plan.output_dir;
  const OutputBefore before = note_output(output_dir);
  TaskContext staging_ctx = ctx.clone();
  auto staged = co_await assemble_pack_contents(std::move(plan), std::move(staging_ctx));
  clean_up(ctx, staging_dir, output_dir, before, !staged);
  if (!staged) co_return fail(std::move(staged.error()));
  ctx.log(LogLevel::success, "Pack complete: " + output_dir.string());
  co_return output_dir;
}

}  // namespace

std::string pack_release_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  tm utc{};
  gmtime_r(&secs, &utc);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

boost::asio::awaitable<Result<fs::path>> pack_project(PackOptions options, fs::path project, TaskContext ctx,
                                                      VideoDecoderSource video_source) {
  const bool android_kind = options.target == k_android_target;
  std::string title = options.framework ? std::string("Pack framework")
                                        : "Pack " + options.target.value_or("game");
  ctx.started(android_kind ? TaskKind::android_pack : TaskKind::pack, std::move(title));
  auto result = co_await pack_proper(options, project, ctx, video_source);
  if (result)
    ctx.finished(TaskOutcome::succeeded());
  else
    ctx.finished(outcome_of_failure(ctx, result.error()));
  co_return result;
}

}  // namespace kivo
