// The update command: bring the project to the latest version of its channel.
#include <string>
#include <vector>

#include "cli/commands/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/commands/engine_choices.hpp"
#include "cli/ui/terminal.hpp"
#include "service/engine/download.hpp"
#include "service/project/project_files.hpp"

namespace kivo::cli {

// Settles the target from the manifest, returns early when nothing has to change, asks for
// consent, then downloads while watching for stop signals. Declining counts as a normal end with
// status 0.
boost::asio::awaitable<Result<int>> run_update(UpdateArgs args) {
  cli_intro("kivo · update");
  auto root = find_project_root();
  if (!root) co_return fail(std::string(k_no_project_message));
  // Without loadable metadata the update goes on as a first download: the channel comes from the
  // config and the current version shows as "(none)".
  EngineMeta meta = load_engine_meta(engine_meta_path(*root)).value_or(EngineMeta{});
  EngineConfig config = read_engine_config(*root);
  const std::string channel = meta.active ? meta.active->channel : config.channel;
  cli_log_info("Channel: " + channel + "  ·  CDN: " + config.cdn_url);

  auto manifest = co_await fetch_manifest_with_spinner(config.cdn_url);
  if (!manifest) co_return fail(std::move(manifest.error()));
  auto channel_it = manifest->channels.find(channel);
  if (channel_it == manifest->channels.end()) co_return fail("Channel \"" + channel + "\" not found.");
  const std::string target = channel_it->second.latest;
  auto version_it = channel_it->second.versions.find(target);
  if (version_it == channel_it->second.versions.end()) co_return fail("Version \"" + target + "\" not found.");

  const std::vector<std::string> platforms = default_download_platforms(meta);
  auto downloaded = meta.downloads.find(target);
  // A target that is downloaded in full but not active still counts as outdated, so it goes on to
  // the download step. The end() test must come first, since the next operand dereferences the
  // iterator.
  bool up_to_date = downloaded != meta.downloads.end() &&
                    all_platforms_current(platforms, downloaded->second, version_it->second) && meta.active &&
                    meta.active->version == target;
  if (up_to_date) {
    cli_outro("Engine is already up to date (" + target + ").");
    co_return 0;
  }

  const std::string current = meta.active ? meta.active->version : "(none)";
  if (!args.yes) {
    if (!is_interactive_terminal())
      co_return fail("Confirmation required. Re-run with --yes (-y) in non-interactive mode.");
    auto confirmed = cli_confirm("Update engine " + current + " -> " + target + " (" + join_comma(platforms) + ")?", true);
    if (!confirmed) co_return fail(std::move(confirmed.error()));
    if (!*confirmed) {
      cli_outro_cancel("Update cancelled.");
      co_return 0;
    }
  }

  auto reporter = co_await start_cli_task_reporter();
  TaskContext ctx = reporter.context().clone();
  // Copied out now because `ctx` is moved into the download once the work starts.
  CancelToken cancel = ctx.cancel;
  // Starts as a failure, so work that never stores its result cannot pass for success.
  Result<EngineMeta> result = fail("not run");
  // The coroutine reaches its captures through this closure, so the closure needs a name that
  // outlives the co_await below. run_interruptible returns only after the work has ended, which
  // keeps the captured references valid.
  auto work = [&]() -> boost::asio::awaitable<void> {
    auto r = co_await download_engine_version(*root, *manifest, channel, target, platforms, true, std::move(ctx));
    result = std::move(r);
  };
  bool interrupted = co_await run_interruptible(cancel, work());
  co_await reporter.finish();
  // Tested before `result`, so a download stopped by a signal ends with the interrupt status and
  // not with its own error message.
  if (interrupted) co_return k_interrupted_exit;
  if (!result) co_return fail(std::move(result.error()));
  for (const auto& platform : platforms) {
    auto dir = engine_platform_dir(*root, target, platform);
    if (dir) cli_log_info(platform + ": " + dir->string());
  }
  cli_outro("Engine updated to " + target + "!");
  co_return 0;
}

}  // namespace kivo::cli
