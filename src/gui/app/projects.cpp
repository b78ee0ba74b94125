// Opening projects, the recent list, the asset check, the folder pickers and
// revealing the project folder.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "gui/app/app_texts.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/app/recent_projects.hpp"
#include "service/node/package_manager.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

void DevtoolApp::open_project(const fs::path& dir) {
  open_popup = popup::none;
  std::error_code ec;
  // A directory counts as a project only when it holds a regular index.json. When it doesn't, the
  // method returns before the running services, the dialog or the open project are touched.
  if (!fs::is_directory(dir, ec) || !fs::is_regular_file(dir / "index.json", ec)) {
    if (remove_recent_project(settings, dir)) save_settings();
    log_line(LogLevel::warn, tr_format(texts::project_missing, settings.locale, dir.string()));
    return;
  }
  stop_debug_session();
  stop_dev_server();
  open_dialog = DialogKind::none;
  last_pack_output.reset();

  // Loaded before any state is applied, so a failure here leaves the project and engine state as
  // they were, though the session and server have already been told to stop.
  auto info = load_project_info(dir);
  if (!info) {
    log_line(LogLevel::error, info.error().full());
    return;
  }
  project.apply(project_event::Loaded{std::move(*info)});
  auto config = read_engine_config(dir);
  // The channel has to be copied out before the next line moves config away.
  download_channel = config.channel;
  engine.apply(engine_event::ConfigLoaded{std::move(config)});
  auto meta = load_engine_meta(engine_meta_path(dir));
  // A failed load still applies an event, with an empty EngineMeta, instead of skipping the step.
  engine.apply(engine_event::MetaLoaded{meta ? std::move(*meta) : EngineMeta{}});

  // Reopening the most recent project at start changes nothing: no write (and no fsync on
  // the UI thread) before the first frame.
  if (push_recent_project(settings, dir)) save_settings();
  check_multi_res_assets();
  spawn_environment_detection();
  active_page = ActivePage::development;
  log_line(LogLevel::success, fmt::format("Opened project: {}", dir.string()));
}

void DevtoolApp::prompt_open_project() {
  open_popup = popup::none;
  notify();
  // The picker's callback may come after this object is gone, so it checks this weak pointer
  // before touching any member. An empty choice ends it as well.
  std::weak_ptr<void> alive = m_alive;
  m_services.folder_picker.pick_folder({}, std::nullopt, [this, alive](std::optional<fs::path> chosen) {
    if (alive.expired() || !chosen) return;
    open_project(*chosen);
  });
}

void DevtoolApp::on_browse_parent_dir_click() {
  std::weak_ptr<void> alive = m_alive;
  m_services.folder_picker.pick_folder({}, std::nullopt, [this, alive](std::optional<fs::path> chosen) {
    if (alive.expired() || !chosen) return;
    new_project_parent_input->set_text_from_display(*chosen);
    notify();
  });
}

void DevtoolApp::check_multi_res_assets() {
  const fs::path* dir = project_dir();
  if (!dir) return;
  auto report = scan_multi_res_assets(*dir);
  if (!report) {
    log_line(LogLevel::error, report.error().full());
    return;
  }
  // Taken now because the report is moved into the project state further down.
  bool clean = !report->has_findings();
  {
    // The findings are reported as task events, so a channel local to this block collects them and
    // the loop below copies them to the log before the method goes on.
    auto [tx, rx] = event_channel();
    std::optional<EventSender> sender(std::move(tx));
    report_multi_res_findings(*report, next_task_id(), sender);
    sender.reset();
    // Ends when nothing more can be received, or at the first event that isn't a log line.
    while (auto e = rx.try_recv()) {
      auto* line = std::get_if<task_event::Log>(&*e);
      if (!line) break;
      log_line(line->level, std::move(line->text));
    }
  }
  // The report is stored whether or not it has findings; only a failed scan leaves the earlier one
  // in place.
  project.apply(project_event::AssetReport{std::move(*report)});
  if (clean) log_line(LogLevel::info, "Multi-resolution asset check passed.");
  notify();
}

void DevtoolApp::on_open_project_folder_click() {
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  auto started = m_services.launcher.open(dir->string());
  if (!started) {
    log_line(LogLevel::error,
             std::move(started.error()).context(fmt::format("Failed to open Finder for {}", dir->string())).full());
    return;
  }
  log_line(LogLevel::info, fmt::format("Opened folder: {}", dir->string()));
}

void DevtoolApp::on_recent_project_remove_click(const fs::path& dir) {
  // When no entry matches, the settings are neither written nor the views synced.
  if (!remove_recent_project(settings, dir)) return;
  save_settings();
  notify();
}

}  // namespace kivo::gui
