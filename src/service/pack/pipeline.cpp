// pack_project: announce the task, check the request, log the plan, build the
// project, then let staging fill .kivo/tmp-pack and write the result.

#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "service/android/config.hpp"
#include "service/engine/store.hpp"
#include "service/node/package_manager.hpp"
#include "service/pack/pack.hpp"
#include "service/pack/staging.hpp"
#include "service/platform.hpp"
#include "service/project/multires.hpp"
#include "service/util/fs.hpp"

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

boost::asio::awaitable<Result<fs::path>> pack_proper(const PackOptions& o, const fs::path& project,
                                                    const TaskContext& ctx, const VideoDecoderSource& video_source) {
  auto st = check_cancelled(ctx);
  if (!st) co_return fail(std::move(st.error()));
  auto report = scan_multi_res_assets(project);
  if (!report) co_return fail(std::move(report.error()));
  report_multi_res_findings(*report, ctx.task_id, ctx.events);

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

  std::string version;
  if (!framework) {
    auto meta = load_engine_meta(engine_meta_path(project));
    if (!meta || !meta->active) co_return fail("No active engine version. Run \"kivo-devtool download\" first.");
    version = meta->active->version;
    if (!o.target) co_return fail("Target platform is required unless --framework is used.");
    const std::string& target = *o.target;
    if (plan.android) {
      if (plan.compress) co_return fail("--compress is not supported for Android targets.");
      std::optional<std::string_view> format;
      if (o.android_format) format = *o.android_format;
      if (!is_android_format(format))
        co_return fail("Invalid --android-format. Supported values: " + supported_android_formats());
    } else if (!plan.web && !engine_executable_name(target)) {
      co_return fail("Unsupported target: \"" + target +
                     "\".\nSupported targets: windows-amd64, linux-amd64, linux-aarch64, macos-amd64, macos-aarch64, " +
                     std::string(k_web_platform) + ", " + std::string(k_android_target));
    }
    auto dir = engine_platform_dir(project, version, target);
    if (!dir) co_return fail(std::move(dir.error()));
    std::error_code ec;
    auto dir_status = fs::status(*dir, ec);
    if (ec || !fs::exists(dir_status))
      co_return fail("Platform \"" + target + "\" not downloaded for version " + version +
                     ".\nRun \"kivo-devtool download\" to download it.");
    plan.engine_platform_dir = *dir;
  }

  if (framework) {
    ctx.log(LogLevel::info, "Mode: framework");
  } else {
    ctx.log(LogLevel::info, "Target: " + *o.target);
    ctx.log(LogLevel::info, "Engine version: " + version);
  }
  ctx.log(LogLevel::info, std::string("Compress: ") + (plan.compress ? "true" : "false"));
  if (plan.android) ctx.log(LogLevel::info, "Android format: " + o.android_format.value_or(""));
  if (o.video_decoder) ctx.log(LogLevel::info, "Video playback plugin: included");
  ctx.log(LogLevel::info, "Output: " + plan.output_dir.string());

  ctx.status("Building project...");
  ctx.log(LogLevel::info, "Building project...");
  std::vector<std::string> build_args{"run", "build"};
  std::string build_label = "Project build";
  TaskContext build_ctx = ctx.clone();
  auto built = co_await run_package_manager_command(project, std::move(build_args), std::move(build_label),
                                                    std::move(build_ctx));
  if (!built) co_return fail(std::move(built.error()));
  ctx.log(LogLevel::success, "Build complete.");
  st = check_cancelled(ctx);
  if (!st) co_return fail(std::move(st.error()));

  std::error_code ec;
  auto leftover = fs::symlink_status(plan.staging_dir, ec);
  if (!ec && fs::exists(leftover)) ctx.log(LogLevel::info, "Cleaning existing tmp-pack directory...");
  st = recreate_empty_dir(plan.staging_dir);
  if (!st) co_return fail(std::move(st.error()));

  const fs::path staging_dir = plan.staging_dir;
  const fs::path output_dir = plan.output_dir;
  TaskContext staging_ctx = ctx.clone();
  auto staged = co_await assemble_pack_contents(std::move(plan), std::move(staging_ctx));
  ctx.log(LogLevel::info, "Cleaning up tmp-pack...");
  remove_quietly(staging_dir);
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
