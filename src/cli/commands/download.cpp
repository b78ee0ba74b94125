// The download command: choose channel, version and platforms, then fetch them.
#include <string>
#include <vector>

#include "cli/commands/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/commands/engine_choices.hpp"
#include "cli/ui/terminal.hpp"
#include "service/engine/download.hpp"
#include "service/project/project_files.hpp"

namespace kivo::cli {

namespace {

// An empty manifest is refused before `given` is looked at, so that error wins even when a channel
// was named. A given name comes back unchecked; run_download's lookup decides whether it exists.
Result<std::string> choose_channel(const VersionsJson& manifest, const std::optional<std::string>& given,
                                   const EngineConfig& config) {
  std::vector<std::string> names;
  for (const auto& [name, _] : manifest.channels) names.push_back(name);
  if (names.empty()) return fail("No channels available in the version manifest.");
  if (given) return *given;
  std::vector<SelectOption> options;
  // Stays 0 when the configured channel is not in the manifest, so the prompt then starts on the
  // first name.
  std::size_t initial = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool current = names[i] == config.channel;
    if (current) initial = i;
    options.push_back({names[i], current ? "current" : ""});
  }
  auto picked = cli_select("Select engine channel", options, initial);
  if (!picked) return fail(std::move(picked.error()));
  return names[*picked];
}

// `given` is returned without a lookup, as in choose_channel. For the prompt, the options are
// built one per element of `versions` in the same order, so the picked index can be used directly
// on `versions`.
Result<std::string> choose_version(const ChannelInfo& info, const std::string& channel,
                                   const std::optional<std::string>& given) {
  auto versions = versions_by_publication(info);
  if (versions.empty()) return fail("No versions available in channel \"" + channel + "\".");
  if (given) return *given;
  auto options = build_version_options(versions, info);
  // `latest` is only a name in the manifest and may match no listed version; the prompt then
  // starts at 0, the most recently published.
  auto picked = cli_select("Select engine version", options, position_of_version(versions, info.latest).value_or(0));
  if (!picked) return fail(std::move(picked.error()));
  return versions[*picked].first;
}

// An empty result without an error can only come from the prompt, because an empty `given` leads
// to the question. The caller relies on this to tell "nothing selected" from a failure.
Result<std::vector<std::string>> choose_platforms(const VersionEntry& entry, const std::string& version,
                                                  const std::vector<std::string>& given) {
  std::vector<std::string> ids;
  for (const auto& [id, _] : entry.assets) ids.push_back(id);
  if (ids.empty()) return fail("No platform assets available for version \"" + version + "\".");
  // Given platforms pass unchanged; the download refuses one without an asset.
  if (!given.empty()) return given;
  std::vector<std::size_t> selected;
  // Without an asset for the host platform, nothing is selected at the start.
  if (auto host = find_host_platform_position(ids)) selected.push_back(*host);
  auto picked = cli_select_download_platforms(build_download_platform_options(ids), selected);
  if (!picked) return fail(std::move(picked.error()));
  return collect_selected_platforms(ids, *picked);
}

Result<bool> decide_activation(bool asked, const EngineMeta& meta, const std::string& version) {
  if (asked || !meta.active) return true;
  if (meta.active->version == version) return false;
  if (!is_interactive_terminal()) return false;
  return cli_confirm("Switch active version from " + meta.active->version + " to " + version + "?", false);
}

}  // namespace

// Each choice narrows the manifest: channel, then version, then platforms. The iterators point
// into `manifest`, which must stay unchanged until the download ends.
boost::asio::awaitable<Result<int>> run_download(DownloadArgs args) {
  cli_intro("kivo · download");
  auto root = find_project_root();
  if (!root) co_return fail(std::string(k_no_project_message));
  EngineConfig config = read_engine_config(*root);

  auto manifest = co_await fetch_manifest_with_spinner(config.cdn_url);
  if (!manifest) co_return fail(std::move(manifest.error()));

  auto channel = choose_channel(*manifest, args.channel, config);
  if (!channel) co_return fail(std::move(channel.error()));
  // This is where a mistyped channel from the command line is refused, since choose_channel passes
  // it through.
  auto channel_it = manifest->channels.find(*channel);
  if (channel_it == manifest->channels.end()) co_return fail("Channel \"" + *channel + "\" not found.");

  auto version = choose_version(channel_it->second, *channel, args.version);
  if (!version) co_return fail(std::move(version.error()));
  auto version_it = channel_it->second.versions.find(*version);
  if (version_it == channel_it->second.versions.end()) co_return fail("Version \"" + *version + "\" not found.");

  auto platforms = choose_platforms(version_it->second, *version, args.platforms);
  if (!platforms) co_return fail(std::move(platforms.error()));
  if (platforms->empty()) {
    cli_outro_cancel("No platforms selected. Nothing to download.");
    co_return 0;
  }

  // Metadata that fails to load is replaced by a default EngineMeta, so it does not stop the
  // command.
  EngineMeta meta = load_engine_meta(engine_meta_path(*root)).value_or(EngineMeta{});
  auto activate = decide_activation(args.activate, meta, *version);
  if (!activate) co_return fail(std::move(activate.error()));

  // The questions are all answered by now, so none is asked while the reporter is running.
  auto reporter = co_await start_cli_task_reporter();
  TaskContext ctx = reporter.context().clone();
  // Taken before `ctx` is moved into the download, because run_interruptible needs the token
  // afterwards.
  CancelToken cancel = ctx.cancel;
  Result<EngineMeta> downloaded = fail("not run");
  // The lambda must stay a named local: its coroutine reads the captured references through the
  // closure, which has to live until run_interruptible returns.
  auto work = [&]() -> boost::asio::awaitable<void> {
    auto r = co_await download_engine_version(*root, *manifest, *channel, *version, *platforms, *activate,
                                                     std::move(ctx));
    downloaded = std::move(r);
  };
  bool interrupted = co_await run_interruptible(cancel, work());
  // Finished on every outcome, and before the closing message or error is produced.
  co_await reporter.finish();
  // Tested before `downloaded`, which after an interrupt may still hold the "not run" placeholder
  // or an error caused by the cancellation.
  if (interrupted) co_return k_interrupted_exit;
  if (!downloaded) co_return fail(std::move(downloaded.error()));
  cli_outro("Downloaded " + *version + " (" + join_comma(*platforms) + ")");
  co_return 0;
}

}  // namespace kivo::cli
