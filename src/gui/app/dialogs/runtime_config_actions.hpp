#pragma once

// The Runtime Configuration dialog's handlers over `runtime_dialog`: the opener
// that fills it from index.json, the selects, rows and switches that edit it in
// place, and Save, which hands the form to the runtime-configuration service.

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/app/devtool_app.hpp"
#include "service/project/runtime_config.hpp"

namespace kivo::gui {

// A cursor row with its four inputs ("default", "cursors/default.png", "X", "Y" as placeholders).
CursorRow make_cursor_row(const kivo::CursorEntry& entry);

// Read index.json over the defaults into `runtime_dialog` and show the dialog; a failure is
// logged and leaves the dialog closed and its state untouched.
void open_runtime_config_dialog(DevtoolApp& app);
// Replace every input, row, select text and flag of the dialog with `form`.
void fill_runtime_dialog(RuntimeConfigDialogState& state, const RuntimeConfigForm& form);
// The form of what the dialog holds, texts as typed.
RuntimeConfigForm runtime_form_from_dialog(const RuntimeConfigDialogState& state);

// A select's trigger: open popup `id`, or close it when it is the open one (the font row stays).
void on_runtime_select_toggle(DevtoolApp& app, PopupId id);
// An option of one of the six fixed selects: its field takes `code`, the list closes.
void on_runtime_option_click(DevtoolApp& app, std::string RuntimeConfigDialogState::*field, std::string code);
void on_font_kind_select_toggle(DevtoolApp& app, std::uint64_t row);
void on_font_kind_option_click(DevtoolApp& app, std::string code, std::uint64_t row);
void on_add_font_row(DevtoolApp& app);
void on_font_row_delete(DevtoolApp& app, std::uint64_t row);
void on_add_cursor_state_click(DevtoolApp& app);
void on_cursor_row_delete(DevtoolApp& app, std::uint64_t row);
void on_custom_cursor_toggle(DevtoolApp& app);
// Any other switch of the dialog, and the advanced disclosure.
void on_runtime_flag_toggle(DevtoolApp& app, bool RuntimeConfigDialogState::*flag);
// "dlg-rt-save": validate and write, then refresh the project and re-check the assets.
void on_runtime_config_save(DevtoolApp& app);

}  // namespace kivo::gui
