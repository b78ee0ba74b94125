#include "gui/app/devtool_app.hpp"

#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "gui/app/logo.hpp"
#include "service/platform.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

void post_blocking(std::function<void()> job) { boost::asio::post(blocking_pool(), std::move(job)); }

Status SystemLauncher::spawn(const process::Command& command) { return process::spawn_detached(command); }

DevtoolApp::DevtoolApp(AppServices services)
    : settings(load_global_config()),
      runtime_dialog(RuntimeConfigDialogState::initial()),
      engine_dialog(EngineConfigDialogState::initial()),
      android_dialog(AndroidConfigDialogState::initial()),
      pack_desktop_platform(k_host_platform),
      download_platforms{std::string(k_host_platform)},
      m_services(std::move(services)),
      m_alive(std::make_shared<int>(0)) {
  const bool en = english();
  logo_image = std::make_shared<const std::vector<std::uint8_t>>(logo_png_bytes().begin(), logo_png_bytes().end());
  new_project_name_input = std::make_unique<TextInput>(en ? "e.g. my-visual-novel" : "例如 my-visual-novel");
  new_project_parent_input = std::make_unique<TextInput>(en ? "Parent Directory" : "父目录");
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (!ec) new_project_parent_input->set_text_from_display(cwd.string());
  signing_password_input =
      std::make_unique<TextInput>(en ? "Release signing password" : "Release 签名密码（debug 留空）");
  signing_password_input->set_masked(true);
  eval_input = std::make_unique<TextInput>(en ? "Evaluate JS (e.g. 1 + 1)" : "输入 JS 表达式（例如 1 + 1）");
  log_list = std::make_unique<LogListView>(en ? "No log entries yet" : "暂无日志输出");
  status_text = en ? "Ready" : "就绪";
  selected_tool_id = settings.preferred_editor;

  spawn_tool_detection();
  const auto& recent = settings.recent_projects;
  if (!recent.empty() && fs::is_regular_file(recent.front() / "index.json", ec)) {
    open_project(fs::path(recent.front()));
  } else {
    spawn_environment_detection();
  }
}

DevtoolApp::~DevtoolApp() { m_alive.reset(); }

void DevtoolApp::notify() {
  ++m_notify_count;
  if (m_notify_hook) m_notify_hook();
}

void DevtoolApp::save_settings() {
  // A failed save keeps the change for this run only.
  (void)save_global_config(settings);
}

void DevtoolApp::log_line(LogLevel level, std::string text) {
  status_text = text;
  status_is_error = level == LogLevel::error;
  log_list->push_line({std::move(text), 0, level});
  notify();
}

// ---- navigation ----

void DevtoolApp::toggle_popup(PopupId id, std::uint64_t row) {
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
  debug_mode = DebugSessionMode::native;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_run_option_browser_click() {
  run_mode = RunMode::browser;
  debug_mode = DebugSessionMode::web;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_close_dialog_click() {
  open_popup = popup::none;
  open_dialog = DialogKind::none;
  notify();
}

void DevtoolApp::on_mouse_down_close_popup() {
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
