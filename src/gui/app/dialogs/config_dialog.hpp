#pragma once

// What the configuration dialogs (runtime, engine, Android) do alike: each opens over the project
// with a freshly filled form, edits its own state through selects and disclosures, and ends Save
// either by keeping the failure in the dialog or by reloading the project and closing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

// The project folder, or null after the warning "Open a project first.".
const std::filesystem::path* project_or_warn(DevtoolApp& app);
// Show dialog `kind`, its form just filled, with its error cleared and no popup open.
void show_config_dialog(DevtoolApp& app, DialogKind kind, std::optional<std::string>& error);
// Put `value` into `field` from an open select list, and close the list.
void pick_option(DevtoolApp& app, std::string& field, std::string value);
// Flip a switch or disclosure of a dialog.
void flip(DevtoolApp& app, bool& flag);
// End Save. A failure stays in `error` and the log, and the dialog stays open. A success reloads
// the project's facts (kivo.json may have changed), runs `reload` for what else the dialog's
// file feeds, clears `error`, closes the dialog and logs `done`. True on success.
bool end_config_save(DevtoolApp& app, const std::filesystem::path& project, const Status& saved,
                     std::optional<std::string>& error, std::string_view done,
                     const std::function<void()>& reload = {});

}  // namespace kivo::gui
