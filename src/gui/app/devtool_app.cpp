/*
 * Builds the window's application state and carries out its simple navigation handlers. The
 * constructor loads the settings first, because the locale of the texts, the preferred editor and
 * the project to reopen come from them. A handler then writes plain fields and ends with a
 * notification, which makes the views sync. The open popup and the open dialog are single fields,
 * so opening one replaces the one before it, and choosing a tab, dialog or run mode also closes
 * the popup.
 */
#include "gui/app/devtool_app.hpp"

#include <system_error>

#include "gui/app/app_texts.hpp"
#include "gui/app/logo.hpp"
#include "service/platform.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

void post_blocking(std::function<void()> job) { submit_blocking(std::move(job)); }

// m_entity and m_probes_held read m_services, not the parameter, which has been moved from by
// then. This relies on m_services being declared before both, and the foreground executor must not
// be null.
DevtoolApp::DevtoolApp(AppServices services)
    : settings(load_global_config()),
      runtime_dialog(RuntimeConfigDialogState::initial()),
      engine_dialog(EngineConfigDialogState::initial()),
      android_dialog(AndroidConfigDialogState::initial()),
      pack_desktop_platform(k_host_platform),
      download_platforms{std::string(k_host_platform)},
      m_services(std::move(services)),
      m_alive(std::make_shared<int>(0)),
      m_entity(*m_services.foreground),
      m_probes_held(m_services.probes == StartProbes::when_released) {
  const Locale locale = settings.locale;
  logo_image = std::make_shared<const std::vector<std::uint8_t>>(logo_png_bytes().begin(), logo_png_bytes().end());
  new_project_name_input = std::make_shared<TextInput>(std::string(), std::string(tr(texts::project_name_placeholder, locale)));
  new_project_parent_input = std::make_shared<TextInput>(std::string(), std::string(tr(texts::parent_directory_placeholder, locale)));
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // When the working directory can't be read, the field stays empty and shows its placeholder.
  if (!ec) new_project_parent_input->set_text_from_display(cwd);
  signing_password_input =
      std::make_shared<TextInput>(std::string(), std::string(tr(texts::signing_password_placeholder, locale)), true);
  eval_input = std::make_shared<TextInput>(std::string(), std::string(tr(texts::js_eval_placeholder, locale)));
  log_list = std::make_shared<LogListView>(locale);
  status_text = tr(texts::status_ready, locale);
  selected_tool_id = settings.preferred_editor;

  spawn_tool_detection();
  const auto& recent = settings.recent_projects;
  if (!recent.empty() && fs::is_regular_file(recent.front() / "index.json", ec)) {
    // The path is copied because open_project updates the recent list, into which `recent` refers.
    open_project(fs::path(recent.front()));
  } else {
    // open_project detects the environment itself, so the detection is started here just for a
    // window without a project.
    spawn_environment_detection();
  }
}

// Members are destroyed in reverse order, so without this reset the token would still look alive
// while m_entity is already gone.
DevtoolApp::~DevtoolApp() { m_alive.reset(); }

void DevtoolApp::notify() {
  ++m_notify_count;
  m_entity.notify();
}

void DevtoolApp::save_settings() {
  // A failed save keeps the change for this run only.
  (void)save_global_config(settings);
}

void DevtoolApp::log_line(LogLevel level, std::string text) {
  // Copied, since the log line below takes the string itself.
  status_text = text;
  status_is_error = level == LogLevel::error;
  log_list->push_line({std::move(text), 0, level});
  notify();
}

// ---- navigation ----

void DevtoolApp::toggle_popup(PopupId id, std::uint64_t row) {
  // The row counts for font_kind alone: with row 1 open, a toggle for row 2 moves the popup there,
  // and a second one closes it.
  bool same = open_popup == id && (id != popup::font_kind || open_popup_row == row);
  if (same) {
    open_popup = popup::none;
  } else {
    open_popup = id;
    open_popup_row = id == popup::font_kind ? row : 0;
  }
  notify();
}

void DevtoolApp::on_new_project_click() {
  open_popup = popup::none;
  open_dialog = DialogKind::new_project;
  notify();
}

void DevtoolApp::on_top_tab_click(ActivePage page) {
  active_page = page;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_open_settings_click() {
  open_popup = popup::none;
  open_dialog = DialogKind::settings;
  notify();
}

void DevtoolApp::on_run_option_desktop_click() {
  run_mode = RunMode::desktop;
  // The result can be dropped, as apply refuses nothing but old log entries.
  debug.apply(debug_page_event::ModeChosen{DebugSessionMode::native});
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_run_option_browser_click() {
  run_mode = RunMode::browser;
  debug.apply(debug_page_event::ModeChosen{DebugSessionMode::web});
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_close_dialog_click() {
  open_popup = popup::none;
  open_dialog = DialogKind::none;
  notify();
}

void DevtoolApp::on_mouse_down_close_popup() {
  // Returning early spares the views a sync when a click finds no popup open.
  if (open_popup == popup::none) return;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_toggle_output_drawer_click() {
  output_drawer_open = !output_drawer_open;
  notify();
}

void DevtoolApp::on_close_output_drawer_click() {
  output_drawer_open = false;
  notify();
}

void DevtoolApp::on_clear_task_output_click() {
  log_list->clear();
  notify();
}

}  // namespace kivo::gui
