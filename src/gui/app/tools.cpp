// Environment and external-tool detection, and opening the project in a tool.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "gui/app/devtool_app.hpp"
#include "service/node/node.hpp"

namespace kivo::gui {

void DevtoolApp::release_probes() {
  if (!m_probes_held) return;
  // Cleared before the calls below, because both spawn functions test this flag and would
  // otherwise only note the request again.
  m_probes_held = false;
  // The exchange reads and resets the request in one step, so several requests made while probes
  // were held lead to a single detection.
  if (std::exchange(m_tools_wanted, false)) spawn_tool_detection();
  if (std::exchange(m_environment_wanted, false)) spawn_environment_detection();
}

void DevtoolApp::spawn_environment_detection() {
  if (m_probes_held) {
    m_environment_wanted = true;
    return;
  }
  // The work gets its own copy of the folder and does not read through the app's pointer in the
  // background. Without a project it stays empty and the probe still runs.
  std::optional<std::filesystem::path> dir;
  if (const auto* d = project_dir()) dir = *d;
  spawn_blocking<EnvironmentProbe>([dir] { return probe_environment_blocking_task(dir); },
                                   [](DevtoolApp& app, EnvironmentProbe probe) {
                                     app.on_environment_probed(std::move(probe));
                                   });
}

void DevtoolApp::on_environment_probed(EnvironmentProbe probe) {
  environment = std::move(probe);
  notify();
}

void DevtoolApp::spawn_tool_detection() {
  if (m_probes_held) {
    m_tools_wanted = true;
    return;
  }
  spawn_blocking<std::vector<DetectedTool>>([] { return detect_tools_blocking_task(); },
                                            [](DevtoolApp& app, std::vector<DetectedTool> tools) {
                                              app.on_tools_detected(std::move(tools));
                                            });
}

void DevtoolApp::on_tools_detected(std::vector<DetectedTool> tools) {
  detected_tools = std::move(tools);
  // A selection that is still listed is kept, one that vanished falls back to the first tool, and
  // with no tools it is cleared. When nothing was selected, nothing is chosen here. The saved
  // preference in `settings` is left alone.
  if (selected_tool_id) {
    bool listed = std::any_of(detected_tools.begin(), detected_tools.end(),
                              [&](const DetectedTool& t) { return t.id == *selected_tool_id; });
    if (!listed) {
      if (detected_tools.empty())
        selected_tool_id.reset();
      else
        selected_tool_id = detected_tools.front().id;
    }
  }
  notify();
}

void DevtoolApp::on_redetect_environment_click() {
  // Both calls respect the hold, so a click while probes are held is remembered and runs from
  // release_probes().
  spawn_environment_detection();
  spawn_tool_detection();
}

void DevtoolApp::on_redetect_editors_click() {
  open_popup = popup::none;
  notify();
  spawn_tool_detection();
}

void DevtoolApp::on_editor_option_click(const std::string& id) {
  selected_tool_id = id;
  // `selected_tool_id` serves the running window; the preference is what save_settings() is called
  // for.
  settings.preferred_editor = id;
  save_settings();
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_open_in_editor_click() {
  const auto* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  if (detected_tools.empty()) {
    log_line(LogLevel::warn, "No supported code editor detected.");
    return;
  }
  // The first tool is the default, used when nothing is selected or the selected id is not listed.
  // The pointer refers into `detected_tools`, so that list must not change before the last use of
  // `tool` below.
  const DetectedTool* tool = &detected_tools.front();
  if (selected_tool_id) {
    for (const auto& t : detected_tools)
      if (t.id == *selected_tool_id) tool = &t;
  }
  auto command = tool_launch_command(*tool, *dir);
  // Tools written for Node.js find the managed one first.
  set_managed_node_path_env(command);
  auto started = m_services.launcher.start(command);
  if (!started) {
    log_line(LogLevel::error, std::move(started.error()).context(tool_launch_failure_message(*tool)).full());
    return;
  }
  log_line(LogLevel::info, fmt::format("Opened {} in {}.", dir->string(), tool->label));
}

}  // namespace kivo::gui
