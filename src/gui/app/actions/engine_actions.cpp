// The Engine page and the download dialog: the manifest, update, download and activate.

#include <fmt/format.h>

#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

namespace {

// Carries everything the chained update produced, so the completion handler can apply the manifest
// and the metadata together, after the download has succeeded.
struct EngineUpdateResult {
  EngineMeta meta;
  VersionsJson manifest;
  std::string version;
};

// Fetches the manifest, looks up the channel's latest version and downloads it for the default
// platforms, ending at the first error. Parameters are taken by value because the coroutine
// outlives the click handler that supplies them.
boost::asio::awaitable<Result<EngineUpdateResult>> update_engine_to_latest_task(std::shared_ptr<ServicesFacade> backend,
                                                                                fs::path root, std::string url,
                                                                                std::string channel, EngineMeta meta,
                                                                                TaskContext ctx) {
  auto manifest = co_await backend->fetch_versions_manifest(std::move(url));
  if (!manifest) co_return fail(std::move(manifest.error()));
  auto found = manifest->channels.find(channel);
  if (found == manifest->channels.end()) co_return fail(fmt::format("Channel \"{}\" not found.", channel));
  std::string version = found->second.latest;
  auto platforms = default_download_platforms(meta);
  // The manifest and version are passed without a move because both are needed again for the
  // result below.
  auto written = co_await backend->download_engine_version(std::move(root), *manifest, channel, version,
                                                           std::move(platforms), true, std::move(ctx));
  if (!written) co_return fail(std::move(written.error()));
  co_return EngineUpdateResult{std::move(*written), std::move(*manifest), std::move(version)};
}

}  // namespace

// Marks the engine state busy, fetches the manifest and then makes the dialog's channel and
// version selection fit what arrived.
void DevtoolApp::fetch_engine_manifest() {
  std::string url = engine.config.cdn_url;
  engine.apply(engine_event::Busy{});
  log_line(LogLevel::info, fmt::format("Fetching manifest: {}", url));
  spawn_work<Result<VersionsJson>>(
      backend().fetch_versions_manifest(url), [](DevtoolApp& app, WorkOutcome<Result<VersionsJson>> out) {
        // A failed fetch shows its error in the dialog; one that ended abnormally clears the busy
        // flag too, so the dialog can fetch again.
        if (!out) app.engine.busy = false;
        else if (!*out) app.engine.apply(engine_event::Failed{out->error().full()});
        // Comes after the state changes above, since it returns for both kinds of failure.
        if (!app.work_succeeded(out)) return;
        VersionsJson& manifest = **out;
        // A selected channel that the manifest lacks is replaced by the manifest's first one, or
        // by "stable" when it has none. In that last case the lookup below finds nothing, the
        // version becomes empty and on_download_version_submit_click refuses to go on.
        if (!manifest.channels.contains(app.download_channel)) {
          app.download_channel = manifest.channels.empty() ? std::string("stable") : manifest.channels.begin()->first;
        }
        auto chosen = manifest.channels.find(app.download_channel);
        app.download_version = chosen != manifest.channels.end() ? std::optional(chosen->second.latest) : std::nullopt;
        // Moves the manifest away, so the channel and version lookups, which read from it, have to
        // come first.
        app.engine.apply(engine_event::ManifestFetched{std::move(manifest)});
        app.log_line(LogLevel::success, "Fetched engine version manifest.");
      });
}

void DevtoolApp::on_open_download_dialog_click() {
  open_popup = popup::none;
  open_dialog = DialogKind::download_engine;
  // Fetches only when no manifest is held and no engine work is marked busy, so reopening the
  // dialog does not start a second request.
  if (!engine.manifest && !engine.busy) fetch_engine_manifest();
  notify();
}

void DevtoolApp::on_update_engine_click() {
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  // The active version's channel takes precedence over the configured one, so an update stays on
  // the channel in use.
  std::string channel = engine.meta.active ? engine.meta.active->channel : engine.config.channel;
  TaskContext ctx = begin_active_task(fmt::format("Updating channel {}...", channel));
  // Saved before the context is moved into the task; the completion handler needs the id to finish
  // that same task.
  const std::uint64_t id = ctx.task_id;
  backend();
  spawn_task_work<Result<EngineUpdateResult>>(id, 
      update_engine_to_latest_task(m_services.backend, *dir, engine.config.cdn_url, channel, engine.meta,
                                   std::move(ctx)),
      [id](DevtoolApp& app, WorkOutcome<Result<EngineUpdateResult>> out) {
        // The result may be dereferenced only after finish_task returns true. The moves below take
        // the manifest and metadata, leaving the version intact for the log line.
        if (!app.finish_task(id, out)) return;
        app.engine.apply(engine_event::ManifestFetched{std::move((*out)->manifest)});
        app.engine.apply(engine_event::MetaLoaded{std::move((*out)->meta)});
        app.log_line(LogLevel::success, fmt::format("Updated engine to {}.", (*out)->version));
      });
}

// Closes the dialog before checking anything, so a refused download is explained in the log alone.
// The checks also guard the dereferences of the project directory, manifest and version further
// down.
void DevtoolApp::on_download_version_submit_click() {
  open_popup = popup::none;
  open_dialog = DialogKind::none;
  notify();
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  if (!engine.manifest) {
    log_line(LogLevel::warn, "Fetch version manifest first.");
    return;
  }
  if (!download_version) {
    log_line(LogLevel::warn, "Select a version first.");
    return;
  }
  if (download_platforms.empty()) {
    log_line(LogLevel::warn, "Select at least one platform.");
    return;
  }
  // Copied into a vector so that the dialog's own platform selection survives the download.
  std::vector<std::string> platforms(download_platforms.begin(), download_platforms.end());
  TaskContext ctx = begin_active_task(fmt::format("Downloading {}...", *download_version));
  const std::uint64_t id = ctx.task_id;
  spawn_task_work<Result<EngineMeta>>(id, backend().download_engine_version(*dir, *engine.manifest, download_channel,
                                                                   *download_version, std::move(platforms), true,
                                                                   std::move(ctx)),
                                 [id](DevtoolApp& app, WorkOutcome<Result<EngineMeta>> out) {
                                   if (!app.finish_task(id, out)) return;
                                   app.engine.apply(engine_event::MetaLoaded{std::move(**out)});
                                   app.log_line(LogLevel::success, "Engine download completed.");
                                 });
}

// Unlike the download and update, this runs directly in the click handler without a task, so the
// new metadata or the error is at hand when the call returns. On an error the current metadata
// stays in place.
void DevtoolApp::on_activate_version_click(const std::string& version) {
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  auto meta = backend().activate_engine_version(*dir, version);
  if (!meta) {
    log_line(LogLevel::error, meta.error().full());
    return;
  }
  engine.apply(engine_event::MetaLoaded{std::move(*meta)});
  log_line(LogLevel::success, fmt::format("Switched active engine version to {}.", version));
}

}  // namespace kivo::gui
