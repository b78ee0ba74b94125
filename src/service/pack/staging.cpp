/*
 * Gathers the contents of a package in a staging directory and then turns that directory into an
 * archive or a game/ folder. assemble_pack_contents awaits the framework or the game path and goes
 * on to finish only when staging succeeded; the first failing Status is what the caller gets. An
 * Android pack ends inside the Android build, which receives the output directory itself, so
 * finish has nothing left to write for it. For archives, staged_origin maps a staged path back to
 * the file it came from.
 */
#include "service/pack/staging.hpp"

#include <system_error>

#include "service/android/build.hpp"
#include "service/copy.hpp"
#include "service/node/schema.hpp"
#include "service/pack/archive.hpp"
#include "service/pack/steps.hpp"
#include "service/project/project_files.hpp"
#include "service/util/fs.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// Follows links. A lookup error reads as false instead of throwing, so an unreachable path is
// treated like a missing one.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Status check_cancelled(const TaskContext& ctx) {
  if (ctx.is_cancelled()) return fail("Operation cancelled.");
  return {};
}

// Generate <project>/<output> from <project>/<source> when the source exists.
boost::asio::awaitable<Result<bool>> generate_schema_if_source(fs::path project, std::string source,
                                                               std::string output, std::string export_name) {
  // Three outcomes: an error, false when there is no source, true when a schema was generated. The
  // output goes into the project, not into staging, so the caller still has to copy it.
  fs::path source_path = project / source;
  if (!is_file(source_path)) co_return false;
  fs::path output_path = project / output;
  auto st = co_await generate_zod_json_schema(project, std::move(source_path), std::move(output_path),
                                              std::move(export_name));
  if (!st) co_return fail(std::move(st.error()));
  co_return true;
}

boost::asio::awaitable<Status> stage_framework(const PackStaging& p, const TaskContext& ctx) {
  const fs::path& project = p.project_dir;
  const fs::path& staging = p.staging_dir;
  const fs::path config_path = project / "framework.json";
  // A folder of that name counts as missing; a FIFO or socket is refused by the reader, with its path.
  std::error_code ec;
  // The status call follows links, so a dangling link ends in the "not found" message too.
  const auto kind = fs::status(config_path, ec);
  if (!fs::exists(kind) || fs::is_directory(kind))
    co_return fail("framework.json not found in project root. This file is required for --framework mode.");
  auto text = read_file_utf8(config_path);
  if (!text) co_return fail(std::move(text.error()));
  auto config = parse_framework_config(*text);
  if (!config) co_return fail(std::move(config.error()).context("Failed to parse framework.json."));

  // Framework packs are always archives: the staged files are only read.
  auto copy_assets = [&]() -> Status {
    // A list in the config replaces the full copy: an empty list stages no assets, while no list
    // at all stages the whole folder.
    return config->assets ? copy_selected_assets(project, staging, *config->assets, ctx)
                          : copy_project_assets(project, staging, ctx);
  };
  Status st = co_await run_blocking(copy_assets);
  if (st) st = copy_index_json(project, staging, ctx);
  if (st) st = copy_entry_bundle(project, staging, ctx);
  if (!st) co_return st;

  // A missing source is only a warning here, because an earlier run may have left
  // commands.schema.json in the project. The check further down decides: schema without source
  // passes, neither of them fails.
  auto commands = co_await generate_schema_if_source(project, "src/commands/commands.ts", "commands.schema.json",
                                                     "ScenarioCommandSchema");
  if (!commands) co_return fail(std::move(commands.error()));
  if (!*commands) ctx.log(LogLevel::warn, "src/commands/commands.ts not found, skipping commands schema generation.");
  // The UI schema is optional throughout: without its source nothing is logged, and the later copy
  // is skipped if the project holds no ui.schema.json.
  auto ui = co_await generate_schema_if_source(project, "src/data/ui.ts", "ui.schema.json", "GameUiSchema");
  if (!ui) co_return fail(std::move(ui.error()));

  if (!is_file(project / "commands.schema.json"))
    co_return fail("commands.schema.json not found. Run \"kivo-devtool schema\" to generate it first.");
  ctx.log(LogLevel::info, "Copying commands.schema.json...");
  st = copy_file_over(project / "commands.schema.json", staging / "commands.schema.json");
  if (st) st = copy_ui_schema_if_present(project, staging, ctx);
  if (st) st = copy_index_html(project, staging, ctx);
  if (st) st = copy_index_preview_html_if_present(project, staging, ctx);
  if (!st) co_return st;
  // Built before the Construct files are copied, so a config that yields no metadata fails first;
  // the result is written as the last step.
  auto meta = build_framework_meta(*config);
  if (!meta) co_return fail(std::move(meta.error()));
  if (config->constructible == true) {
    st = copy_construct_files(project, staging, ctx);
    if (!st) co_return st;
  }
  co_return write_framework_meta_json(staging, *meta, ctx);
}

boost::asio::awaitable<Status> stage_game(const PackStaging& p, const TaskContext& ctx) {
  const fs::path& project = p.project_dir;
  const fs::path& staging = p.staging_dir;
  const std::string target = p.target.value_or("");
  const fs::path engine_dir = p.engine_platform_dir.value_or(fs::path());
  // A staged tree that becomes the game/ folder itself must share no data with the project.
  const StagedFiles files = p.compress || p.android ? StagedFiles::shared : StagedFiles::copied;
  // The trees go to the blocking pool, awaited at once: a copy of many files
  // must not hold up the event loop, which also sees Ctrl+C.
  auto copy_assets = [&]() -> Status { return copy_project_assets(project, staging, ctx, files); };
  Status st = co_await run_blocking(copy_assets);
  if (st) st = copy_index_json(project, staging, ctx);
  if (st) st = copy_entry_bundle(project, staging, ctx);
  if (!st) co_return st;

  std::optional<fs::path> library;
  if (p.video_decoder) {
    // An unsupported target only costs the plugin, and the pack goes on. For a supported target,
    // failing to get the library ends the pack.
    if (!video_decoder_asset_for_platform(target)) {
      ctx.log(LogLevel::warn,
              "Video playback plugin is not supported for target \"" + target + "\"; ignoring --video-decoder.");
    } else {
      // The callee takes its context and source by value, so copies are moved in; ctx and the plan
      // stay usable for the steps below.
      TaskContext plugin_ctx = ctx.clone();
      VideoDecoderSource source = p.video_source;
      auto path = co_await ensure_video_decoder_library(project, target, std::move(plugin_ctx), std::move(source));
      if (!path) co_return fail(std::move(path.error()));
      library = std::move(*path);
    }
  }
  // A cancel that arrived while the library was being obtained stops the pack here, before the
  // Android build or the engine copy starts.
  st = check_cancelled(ctx);
  if (!st) co_return st;

  if (p.android) {
    // The library travels in the request instead of being copied into staging, as the native path
    // does below.
    AndroidBuildRequest request{project,  engine_dir, staging, p.output_dir, p.android_format.value_or(""),
                                library,  p.signing_password, ctx.clone()};
    co_return co_await build_android_package(std::move(request));
  }
  if (p.web) {
    auto copy_engine = [&]() -> Status { return copy_web_engine_files(project, engine_dir, staging, ctx, files); };
    co_return co_await run_blocking(copy_engine);
  }
  st = copy_native_engine_executable(target, engine_dir, staging, ctx);
  // Returns either the failed copy or, when no library was requested or supported, the success as
  // it stands.
  if (!st || !library) co_return st;
  co_return copy_file_over(*library, staging / library->filename());
}

// The file a staged path was copied from, by the table of what staging puts
// where; the staged tree is removed before anyone reads the error.
StagedOrigin staged_origin(const PackStaging& p) {
  const std::string entry = pack_entry_name(p.project_dir);
  fs::path bundle = fs::path(entry).filename();
  std::optional<fs::path> engine;
  if (p.web) engine = p.engine_platform_dir;
  return [project = p.project_dir, staging = p.staging_dir, framework = p.framework, entry, bundle,
          engine](const fs::path& staged) -> fs::path {
    const fs::path rel = staged.lexically_relative(staging);
    // Paths outside staging have no origin to look up, and a framework's meta.json is generated,
    // so both are returned unchanged.
    if (rel.empty() || *rel.begin() == ".." || (framework && rel == "meta.json")) return staged;
    if (*rel.begin() == "assets") return project / rel;
    if (rel == bundle) return project / "dist" / entry;
    std::error_code ec;
    // index.html is left out because the project's page is copied after the engine's files.
    // symlink_status lets a dangling link in the engine folder still count as a match.
    if (engine && rel != "index.html" && fs::exists(fs::symlink_status(*engine / rel, ec))) return *engine / rel;
    return project / rel;
  };
}

boost::asio::awaitable<Status> finish(const PackStaging& p, const TaskContext& ctx) {
  // Checked ahead of the Android exit, so a cancel during an otherwise successful Android build is
  // still reported as a failure.
  auto st = check_cancelled(ctx);
  if (!st || p.android) co_return st;
  if (p.compress) {
    // The staged tree is only read by the archive and removed after it.
    auto job = [output = p.output_dir, name = p.archive_name, source = p.staging_dir, job_ctx = ctx.clone(),
                origin = staged_origin(p)]() mutable {
      // The captures are moved out, which is why the lambda is mutable and the job can run only
      // once.
      return create_pack_archive_task(std::move(output), std::move(name), std::move(source), std::move(job_ctx),
                                      std::move(origin), SourceFiles::removed_when_read);
    };
    co_return co_await run_blocking(std::move(job));
  }
  const fs::path game = p.output_dir / "game";
  ctx.log(LogLevel::info, "Copying files to: " + game.string());
  // The staged tree holds real copies here: when nothing is at <output>/game
  // yet and the two are on one file system, it becomes game/ by a rename.
  std::error_code ec;
  // Looks at the entry itself, so even a dangling link named game counts as present and leads to
  // the copy below.
  if (!fs::exists(fs::symlink_status(game, ec))) {
    fs::create_directories(p.output_dir, ec);
    if (ec) co_return fail(Error::from_code(ec).context("Failed to create " + p.output_dir.string()));
    // A failed rename, for example across file systems, is no error and falls through to the copy.
    // After a successful one the staging path no longer exists. Had the files been hard links, an
    // edit in game/ would also change the project.
    fs::rename(p.staging_dir, game, ec);
    if (!ec) co_return Status{};
  }
  ProjectCopyOptions options;
  options.cancelled = [&ctx] { return ctx.is_cancelled(); };
  auto job = [source = p.staging_dir, game, options = std::move(options)]() {
    return copy_project_tree(source, game, options);
  };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace

// Both parameters are taken by value so that they live in this coroutine's frame; the awaited
// steps and their lambdas hold references to them across suspensions.
boost::asio::awaitable<Status> assemble_pack_contents(PackStaging plan, TaskContext ctx) {
  Status staged;
  if (plan.framework)
    staged = co_await stage_framework(plan, ctx);
  else
    staged = co_await stage_game(plan, ctx);
  if (!staged) co_return staged;
  co_return co_await finish(plan, ctx);
}

}  // namespace kivo
