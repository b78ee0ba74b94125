/*
 * Holds the steps that the configuration dialogs share when they open, change a field and end a
 * save. Callers pass in their own state by reference, such as the field, the flag or the error
 * text, so nothing here knows which dialog it serves.
 */
#include "gui/app/dialogs/config_dialog.hpp"

#include <utility>

#include "service/project/project_files.hpp"

namespace kivo::gui {

const std::filesystem::path* project_or_warn(DevtoolApp& app) {
  const auto* dir = app.project_dir();
  if (dir == nullptr) app.log_line(LogLevel::warn, "Open a project first.");
  return dir;
}

void show_config_dialog(DevtoolApp& app, DialogKind kind, std::optional<std::string>& error) {
  error.reset();
  app.open_popup = popup::none;
  app.open_dialog = kind;
  app.notify();
}

void pick_option(DevtoolApp& app, std::string& field, std::string value) {
  field = std::move(value);
  app.open_popup = popup::none;
  app.notify();
}

void flip(DevtoolApp& app, bool& flag) {
  flag = !flag;
  app.notify();
}

bool end_config_save(DevtoolApp& app, const std::filesystem::path& project, const Status& saved,
                     std::optional<std::string>& error, std::string_view done,
                     const std::function<void()>& reload) {
  if (!saved) {
    error = saved.error().full();
    app.log_line(LogLevel::error, *error);
    return false;
  }
  // A reload that fails is passed over: the write has succeeded, so the dialog still closes and
  // the project keeps its earlier facts.
  if (auto info = load_project_info(project)) app.project.apply(project_event::Loaded{std::move(*info)});
  // Tested first because the default is an empty function, and calling one throws.
  if (reload) reload();
  error.reset();
  app.open_popup = popup::none;
  app.open_dialog = DialogKind::none;
  app.log_line(LogLevel::success, std::string(done));
  return true;
}

}  // namespace kivo::gui
