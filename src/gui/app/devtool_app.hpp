#pragma once

// DevtoolApp: the one application state of the window and its handlers.
// Everything here runs on the UI thread; background work captures copies and
// a weak lifetime token, and comes back through the foreground executor.
// Widgets read these fields in sync() and call the handlers; a handler that
// changes what is shown ends with notify().

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_services.hpp"
#include "gui/app/debug_state.hpp"
#include "gui/app/dialog_states.hpp"
#include "gui/app/engine_state.hpp"
#include "gui/app/entity.hpp"
#include "gui/app/enums.hpp"
#include "gui/app/environment_probe.hpp"
#include "gui/app/known_tools.hpp"
#include "gui/app/project_state.hpp"
#include "gui/app/service_slots.hpp"
#include "gui/app/services_facade.hpp"
#include "gui/app/task_list.hpp"
#include "gui/app/work_outcome.hpp"
#include "gui/ui/log_lines.hpp"
#include "service/settings.hpp"
#include "service/task.hpp"

namespace kivo::gui {

struct TaskPump;  // gui/app/active_task.cpp

class DevtoolApp {
 public:
  // Build the state: load the settings, make the inputs and the log list, start
  // the tool detection, and reopen the first recent project when it is still a
  // project (else start the environment detection).
  explicit DevtoolApp(AppServices services);
  ~DevtoolApp();
  DevtoolApp(const DevtoolApp&) = delete;
  DevtoolApp& operator=(const DevtoolApp&) = delete;

  // ---- state (read by the views; changed only by the handlers below) ----
  EngineState engine;
  DebugState debug;
  std::optional<TaskProgress> active_task_progress;
  ProjectState project;
  PopupId open_popup = popup::none;
  std::uint64_t open_popup_row = 0;  // the font row of popup::font_kind
  DevtoolGlobalConfig settings;
  EnvironmentProbe environment;
  TaskList tasks;
  std::string status_text;
  std::vector<DetectedTool> detected_tools;
  RuntimeConfigDialogState runtime_dialog;
  EngineConfigDialogState engine_dialog;
  AndroidConfigDialogState android_dialog;
  std::string download_channel = "stable";
  std::string pack_desktop_platform;  // the host platform
  std::string pack_android_format = "debug-apk";
  std::string engine_log_filter = "ALL";
  std::optional<std::string> active_task_label;
  std::optional<std::string> selected_tool_id;
  std::optional<std::string> download_version;
  std::optional<std::string> last_pack_output;
  std::shared_ptr<const std::vector<std::uint8_t>> logo_image;  // PNG bytes, decoded by the title row
  InputPtr new_project_name_input;
  InputPtr new_project_parent_input;
  InputPtr signing_password_input;
  InputPtr eval_input;
  std::shared_ptr<LogListView> log_list;  // shared with the drawer's list widget
  std::optional<CancelToken> active_task_cancel;
  std::set<std::string> download_platforms;
  std::shared_ptr<DevServerSlot> dev_server;
  std::uint64_t dev_server_generation = 0;
  DevServerStatus dev_server_status;
  bool status_is_error = false;
  RunMode run_mode = RunMode::desktop;
  bool pack_compress = true;
  bool pack_video_decoder = false;
  bool output_drawer_open = false;
  ActivePage active_page = ActivePage::development;
  PackTarget pack_target = PackTarget::desktop;
  DialogKind open_dialog = DialogKind::none;

  bool english() const { return settings.locale == Locale::en_us; }
  const std::filesystem::path* project_dir() const { return project.project_dir(); }
  AppServices& services() { return m_services; }

  // ---- change notification ----
  // Mark the state changed; the views' syncs run once for every burst of notifies.
  void notify();
  // The entity the views register their syncs with.
  Entity& entity() { return m_entity; }
  std::uint64_t notify_count() const { return m_notify_count; }
  // Background jobs started by spawn_blocking whose result has not come back yet.
  std::size_t pending_background() const { return m_pending_background; }

  // ---- reporting and the active task ----
  // The one reporting operation: the status line (error colour for errors) and a log line.
  void log_line(LogLevel level, std::string text);
  // Begin the active task `title`, asking a running one to cancel; its events
  // reach the state through a pump until the service drops its context.
  TaskContext begin_active_task(std::string title);
  // Expires once the pump of task `task_id` has ended (every sender gone, the rest applied or dropped).
  std::weak_ptr<const void> task_pump(std::uint64_t task_id) const;
  // End the active task, but only when `task_id` is still the active one.
  void clear_active_task(std::uint64_t task_id);
  // The id of the active task, while one runs.
  std::optional<std::uint64_t> active_task_id() const { return m_active_task_id; }
  // Apply one event of a task pump.
  void apply_active_task_event(TaskEvent event);
  void on_cancel_task_click();

  // ---- projects ----
  // Open the project at `dir` (checks, stops the previous project's services,
  // loads, updates the recent list, checks the assets, re-detects the environment).
  void open_project(const std::filesystem::path& dir);
  void prompt_open_project();
  void check_multi_res_assets();
  void on_recheck_multires_assets_click() { check_multi_res_assets(); }
  void on_open_project_folder_click();
  void on_browse_parent_dir_click();
  void on_recent_project_click(const std::filesystem::path& dir) { open_project(dir); }
  void on_recent_project_remove_click(const std::filesystem::path& dir);
  // Stop the running debug session / dev server without waiting for the stop.
  void stop_debug_session();
  void stop_dev_server();

  // ---- environment and tools ----
  // Probe the machine again; held until release_probes() while the window has not shown yet.
  void spawn_environment_detection();
  void spawn_tool_detection();
  // Start the probes asked for so far and every later one at once (the window's first frame is on
  // the screen). Calling it again does nothing.
  void release_probes();
  bool probes_held() const { return m_probes_held; }
  void on_environment_probed(EnvironmentProbe probe);
  void on_tools_detected(std::vector<DetectedTool> tools);
  void on_redetect_environment_click();
  void on_redetect_editors_click();
  void on_editor_option_click(const std::string& id);
  void on_open_in_editor_click();

  // ---- navigation ----
  void on_project_picker_toggle() { toggle_popup(popup::project_menu); }
  void on_editor_menu_toggle() { toggle_popup(popup::editor_menu); }
  void on_run_mode_menu_toggle() { toggle_popup(popup::run_mode); }
  // Open popup `id` (for `row` with popup::font_kind), or close it when it is the open one.
  void toggle_popup(PopupId id, std::uint64_t row = 0);
  void on_new_project_click();
  void on_open_existing_project_click() { prompt_open_project(); }
  void on_top_tab_click(ActivePage page);
  void on_open_settings_click();
  void on_run_option_desktop_click();
  void on_run_option_browser_click();
  void on_close_dialog_click();
  void on_mouse_down_close_popup();
  void on_toggle_output_drawer_click();
  void on_close_output_drawer_click();
  void on_clear_task_output_click();
  // "dlg-create-submit": validate the New Project form and create the project.
  void on_create_project_submit_click();

  // ---- actions: running, debugging, toolchain, packaging, engine versions (gui/app/actions) ----
  // The services the actions call: AppServices::backend, else the real ones.
  ServicesFacade& backend();
  // Dev server and Run.
  void start_dev_server(bool run_after_ready);
  void run_project();
  bool on_dev_server_event(DevServerEvent event, std::uint64_t generation);
  void on_start_dev_server_click() { start_dev_server(false); }
  void on_stop_dev_server_click() { stop_dev_server(); }
  void on_run_main_click();
  void on_start_debug_click() { run_project(); }
  // Debug session.
  void start_debug_session(std::optional<std::uint16_t> dev_port);
  bool on_debug_session_event(kivo::DebugEvent event, std::uint64_t generation);
  void on_stop_debug_session_click() { stop_debug_session(); }
  // Debug page.
  void on_run_eval_click();
  void on_refresh_tree_click();
  void on_tree_node_click(std::uint32_t node_id, bool has_children);
  void on_fetch_logs_click();
  void on_screenshot_click();
  void on_save_screenshot_click();
  void on_copy_debug_endpoint_click(const std::string& endpoint);
  void on_log_level_filter_click(const std::string& level);
  void on_debug_mode_select_toggle() { toggle_popup(popup::debug_mode); }
  void on_debug_mode_option_click(DebugSessionMode mode);
  void on_debug_headless_toggle();
  // Project creation ("dlg-create-submit", above), dependencies, managed Node.js, schemas.
  void on_install_dependencies_click();
  void on_install_managed_node_click();
  void on_uninstall_managed_node_click();
  void generate_schema(SchemaFile file);
  void on_generate_command_schema_click() { generate_schema(SchemaFile::commands); }
  void on_generate_ui_schema_click() { generate_schema(SchemaFile::ui); }
  // Packaging.
  PackOptions pack_options() const;
  void on_pack_target_card_click(PackTarget target);
  void on_pack_platform_select_toggle() { toggle_popup(popup::desktop_platform); }
  void on_pack_desktop_platform_option_click(const std::string& platform);
  void on_pack_android_format_select_toggle() { toggle_popup(popup::android_format); }
  void on_pack_android_format_option_click(const std::string& format);
  void on_pack_compress_toggle();
  void on_pack_video_decoder_toggle();
  void on_start_pack_click();
  void on_open_output_folder_click(const std::filesystem::path& path) { open_output_directory(path); }
  void open_output_directory(const std::filesystem::path& path);
  void on_dismiss_pack_banner_click();
  // Engine versions.
  void fetch_engine_manifest();
  void on_open_download_dialog_click();
  void on_update_engine_click();
  void on_download_version_submit_click();
  void on_activate_version_click(const std::string& version);

  // ---- quit ----
  // Cancel the active task, then stop the debug session and then the dev
  // server, blocking until each stop ends. A second run finds nothing to do.
  void shutdown_on_quit();

  // Run `job` on the blocking pool and `done` with its value on the UI thread,
  // unless the app is gone by then. A job that throws is logged as "Task panic: …".
  template <class T>
  void spawn_blocking(std::function<T()> job, std::function<void(DevtoolApp&, T)> done);

 private:
  // ---- actions' plumbing (gui/app/actions/work.cpp) ----
  // Posts to the UI thread for the app, from any thread; safe to use after the app is gone
  // (the function is then dropped).
  struct UiPoster {
    std::shared_ptr<ForegroundExecutor> foreground;
    std::weak_ptr<void> alive;
    DevtoolApp* app;
    void post(std::function<void(DevtoolApp&)> fn) const;
  };
  UiPoster ui_poster() const { return {m_services.foreground, m_alive, const_cast<DevtoolApp*>(this)}; }
  // Run `fn` on the UI thread later, unless the app is gone by then.
  void post_ui(std::function<void(DevtoolApp&)> fn) { ui_poster().post(std::move(fn)); }
  // Start `task` on the background runtime; nobody waits for it.
  void spawn_detached(boost::asio::awaitable<void> task);
  // Start the stop of a session or server, counted as background work until it
  // has ended: a stop cut short by the runtime's end leaves its coroutine parked
  // on a lock or join inside the very object it stops, which then frees nothing.
  void spawn_stop(boost::asio::awaitable<void> stop);
  // Run `work` on the runtime and `done` with its outcome on the UI thread.
  template <class T>
  void spawn_work(boost::asio::awaitable<T> work, std::function<void(DevtoolApp&, WorkOutcome<T>)> done);
  // spawn_work for the service of task `task_id`: `done` runs after every event the service sent,
  // so an action's own closing line comes after the service's last one.
  template <class T>
  void spawn_task_work(std::uint64_t task_id, boost::asio::awaitable<T> work,
                       std::function<void(DevtoolApp&, WorkOutcome<T>)> done);
  // Run `fn` on the UI thread once every event task `task_id` sent so far has been applied.
  void after_task_events(std::uint64_t task_id, std::function<void(DevtoolApp&)> fn);
  // Whether background work gave a value; when it did not, why is logged: "Task panic: …" for
  // work that threw, the error's whole chain for work that failed.
  template <class T>
  bool work_succeeded(const WorkOutcome<Result<T>>& out);
  // Whether background work ran to its end; a panic is logged. For work whose failure the
  // caller shows in its own way.
  template <class T>
  bool work_completed(const WorkOutcome<T>& out);
  // End the active task `task_id` (when it is still the active one), then work_succeeded.
  template <class T>
  bool finish_task(std::uint64_t task_id, const WorkOutcome<Result<T>>& out);
  void log_panic(const std::string& description);
  // Hand each event of `events` to `apply` on the UI thread until it answers true or the channel closes.
  template <class E>
  void spawn_event_pump(QueueReceiver<E> events, std::function<bool(DevtoolApp&, E)> apply);
  void dev_server_readiness(std::shared_ptr<DevServerSlot> server, std::uint64_t generation);
  void begin_node_task(TaskContext& ctx) { m_node_task_id = ctx.task_id; }
  std::optional<std::uint64_t> m_node_task_id;  // a Node.js install or project creation holding the active task

  void spawn_task_pump(std::uint64_t task_id, EventReceiver events);
  // The event pumps of the tasks begun, by task id; an expired one has applied all its events.
  std::map<std::uint64_t, std::weak_ptr<TaskPump>> m_task_pumps;
  void save_settings();
  std::weak_ptr<void> weak() const { return m_alive; }

  AppServices m_services;
  std::shared_ptr<void> m_alive;  // released first in the destructor; late results check it
  Entity m_entity;
  std::uint64_t m_notify_count = 0;
  std::optional<std::uint64_t> m_active_task_id;
  bool m_probes_held = false;
  bool m_environment_wanted = false, m_tools_wanted = false;  // asked for while held
  std::size_t m_pending_background = 0;
};

// Post `job` to the blocking pool; implemented once for every result type.
void post_blocking(std::function<void()> job);

// ---- inline implementations ----

template <class T>
void DevtoolApp::spawn_blocking(std::function<T()> job, std::function<void(DevtoolApp&, T)> done) {
  std::weak_ptr<void> alive = m_alive;
  std::shared_ptr<ForegroundExecutor> fg = m_services.foreground;
  DevtoolApp* self = this;
  ++m_pending_background;
  post_blocking([job = std::move(job), done = std::move(done), alive, fg, self]() mutable {
    std::optional<T> value;
    std::string panic;
    try {
      value.emplace(job());
    } catch (...) {
      // A job that ends abnormally changes nothing but is reported, like any failed task.
      panic = describe_current_exception();
    }
    fg->post([done = std::move(done), alive, self, value = std::move(value), panic = std::move(panic)]() mutable {
      if (alive.expired()) return;
      --self->m_pending_background;
      if (value)
        done(*self, std::move(*value));
      else
        self->log_panic(panic);
    });
  });
}


template <class T>
void DevtoolApp::spawn_work(boost::asio::awaitable<T> work, std::function<void(DevtoolApp&, WorkOutcome<T>)> done) {
  auto outcome = std::make_shared<std::optional<WorkOutcome<T>>>();
  // The work holds the services it runs on; the poster outlives the app.
  auto run = [](boost::asio::awaitable<T> w, std::shared_ptr<std::optional<WorkOutcome<T>>> out, UiPoster ui,
                std::shared_ptr<ServicesFacade> keep,
                std::function<void(DevtoolApp&, WorkOutcome<T>)> fn) -> boost::asio::awaitable<void> {
    out->emplace(co_await capture_outcome(std::move(w)));
    keep.reset();
    ui.post([out, fn = std::move(fn)](DevtoolApp& app) { fn(app, std::move(**out)); });
  };
  spawn_detached(run(std::move(work), std::move(outcome), ui_poster(), m_services.backend, std::move(done)));
}

template <class T>
void DevtoolApp::spawn_task_work(std::uint64_t task_id, boost::asio::awaitable<T> work,
                                 std::function<void(DevtoolApp&, WorkOutcome<T>)> done) {
  spawn_work<T>(std::move(work), [task_id, done = std::move(done)](DevtoolApp& app, WorkOutcome<T> out) {
    auto kept = std::make_shared<WorkOutcome<T>>(std::move(out));
    app.after_task_events(task_id, [done, kept](DevtoolApp& a) { done(a, std::move(*kept)); });
  });
}

template <class T>
bool DevtoolApp::work_completed(const WorkOutcome<T>& out) {
  if (!out) log_panic(out.error());
  return out.has_value();
}

template <class T>
bool DevtoolApp::work_succeeded(const WorkOutcome<Result<T>>& out) {
  if (!work_completed(out)) return false;
  if (!*out) log_line(LogLevel::error, out->error().full());
  return out->has_value();
}

template <class T>
bool DevtoolApp::finish_task(std::uint64_t task_id, const WorkOutcome<Result<T>>& out) {
  clear_active_task(task_id);
  return work_succeeded(out);
}

template <class E>
void DevtoolApp::spawn_event_pump(QueueReceiver<E> events, std::function<bool(DevtoolApp&, E)> apply) {
  // The UI side decides when the pump ends; the flag tells the runtime side to stop forwarding.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto run = [](QueueReceiver<E> rx, std::shared_ptr<std::atomic<bool>> end, UiPoster ui,
                std::shared_ptr<std::function<bool(DevtoolApp&, E)>> fn) -> boost::asio::awaitable<void> {
    while (!end->load()) {
      auto event = co_await rx.recv();
      if (!event) break;
      if (end->load()) break;
      ui.post([end, fn, e = std::move(*event)](DevtoolApp& app) mutable {
        if (end->load()) return;
        if ((*fn)(app, std::move(e))) end->store(true);
      });
    }
  };
  spawn_detached(run(std::move(events), std::move(ended), ui_poster(),
                     std::make_shared<std::function<bool(DevtoolApp&, E)>>(std::move(apply))));
}

}  // namespace kivo::gui
