/*
 * Carries the runtime configuration from the project to the dialog and back through a
 * `RuntimeConfigForm`. Opening loads a form and spreads it over the dialog's inputs, rows and
 * flags; the handlers then edit that state in place, and Save collects it into a new form for the
 * service. Texts are not parsed or checked here, so numbers such as scales and hotspots travel as
 * typed. Row handlers address rows by their current index.
 */
#include "gui/app/dialogs/runtime_config_actions.hpp"

#include "gui/app/dialogs/config_dialog.hpp"
#include "service/project/project_files.hpp"

namespace kivo::gui {

namespace {

// Each call makes a new input, so no two rows share one. The placeholder is separate from the text
// and never reaches the form, which reads `content()`.
InputPtr input_with(std::string_view text, std::string placeholder) {
  auto input = std::make_shared<TextInput>(std::string(), std::move(placeholder));
  input->set_text_from_string(text);
  return input;
}

FontRow font_row(const kivo::FontEntry& entry) { return FontRow::from_entry({entry.path, entry.alias, entry.kind}); }

}  // namespace

// The values are matched by position: name, source, then the two hotspot texts.
// `runtime_form_from_dialog` reads them back in the same order.
CursorRow make_cursor_row(const kivo::CursorEntry& entry) {
  return {input_with(entry.name, "default"), input_with(entry.src, "cursors/default.png"),
          input_with(entry.hotspot_x, "X"), input_with(entry.hotspot_y, "Y")};
}

// The counterpart of `runtime_form_from_dialog`: a setting added to one must be added to the
// other, or it is lost between opening and saving. The error and the disclosure are left to the
// opener.
void fill_runtime_dialog(RuntimeConfigDialogState& s, const RuntimeConfigForm& form) {
  s.window_title->set_text_from_string(form.window_title);
  s.app_name->set_text_from_string(form.app_name);
  s.window_size->set_text_from_string(form.initial_surface_size);
  s.stage_size->set_text_from_string(form.stage_size);
  s.background->set_text_from_string(form.background_color);
  s.fixed_scale->set_text_from_string(form.fixed_scale);
  s.scales->set_text_from_string(form.candidate_scales);
  s.steam_app_id->set_text_from_string(form.steam_app_id);
  s.entry_script->set_text_from_string(form.entry_filename);
  s.entry_redirect->set_text_from_string(form.entry);
  s.frame_latency->set_text_from_string(form.frame_latency);
  s.parameters->set_text_from_string(form.params);
  // Rows are rebuilt, not appended to, so opening the dialog again does not double them.
  s.font_rows.clear();
  for (const auto& font : form.fonts) s.font_rows.push_back(font_row(font));
  s.cursor_rows.clear();
  for (const auto& cursor : form.cursors) s.cursor_rows.push_back(make_cursor_row(cursor));
  s.window_state = form.window_state;
  s.multi_res_mode = form.multi_res_mode;
  s.multi_res_policy = form.multi_res_asset_policy;
  s.autorun = form.autorun;
  s.rendering_backend = form.backend;
  s.present_mode = form.present_mode;
  s.resizable = form.window_resizable;
  s.multisampling = form.enable_msaa;
  s.mipmaps = form.enable_mipmaps;
  s.gamepads = form.enable_gamepads;
  s.skip_splash = form.skip_splash;
  s.show_fps = form.show_fps;
  s.steam = form.steam_enabled;
  s.steam_required = form.steam_required;
  s.steam_restart = form.steam_restart_through_client;
  s.custom_cursor = form.custom_cursor;
}

// Starts from a default form, so a member that is not copied here would be saved with its default
// and not with what the project had.
RuntimeConfigForm runtime_form_from_dialog(const RuntimeConfigDialogState& s) {
  RuntimeConfigForm form;
  form.window_title = s.window_title->content();
  form.app_name = s.app_name->content();
  form.initial_surface_size = s.window_size->content();
  form.stage_size = s.stage_size->content();
  form.window_state = s.window_state;
  form.window_resizable = s.resizable;
  form.background_color = s.background->content();
  // Rows without a path go along too: the service decides what is written.
  for (const auto& row : s.font_rows) form.fonts.push_back({row.path->content(), row.alias->content(), row.kind});
  form.multi_res_mode = s.multi_res_mode;
  form.fixed_scale = s.fixed_scale->content();
  form.candidate_scales = s.scales->content();
  form.multi_res_asset_policy = s.multi_res_policy;
  form.enable_msaa = s.multisampling;
  form.enable_mipmaps = s.mipmaps;
  form.enable_gamepads = s.gamepads;
  form.skip_splash = s.skip_splash;
  form.show_fps = s.show_fps;
  form.steam_enabled = s.steam;
  form.steam_app_id = s.steam_app_id->content();
  form.steam_required = s.steam_required;
  form.steam_restart_through_client = s.steam_restart;
  form.custom_cursor = s.custom_cursor;
  // Hotspots are passed on as text, and rows with empty inputs are included.
  for (const auto& row : s.cursor_rows) {
    form.cursors.push_back(
        {row.name->content(), row.source->content(), row.hotspot_x->content(), row.hotspot_y->content()});
  }
  form.entry_filename = s.entry_script->content();
  form.entry = s.entry_redirect->content();
  form.autorun = s.autorun;
  form.backend = s.rendering_backend;
  form.present_mode = s.present_mode;
  form.frame_latency = s.frame_latency->content();
  form.params = s.parameters->content();
  return form;
}

void open_runtime_config_dialog(DevtoolApp& app) {
  const auto* dir = project_or_warn(app);
  if (dir == nullptr) return;
  // Nothing in the dialog changes until the load has succeeded.
  auto form = load_runtime_config(*dir);
  if (!form) {
    app.log_line(LogLevel::error, form.error().full());
    return;
  }
  fill_runtime_dialog(app.runtime_dialog, *form);
  app.runtime_dialog.advanced_open = false;
  show_config_dialog(app, DialogKind::runtime_config, app.runtime_dialog.error);
}

void on_runtime_select_toggle(DevtoolApp& app, PopupId id) { app.toggle_popup(id); }

// The member pointer names the text to set, so one handler serves several selects without a case
// for each.
void on_runtime_option_click(DevtoolApp& app, std::string RuntimeConfigDialogState::*field, std::string code) {
  pick_option(app, app.runtime_dialog.*field, std::move(code));
}

void on_font_kind_select_toggle(DevtoolApp& app, std::uint64_t row) {
  // All font rows share one popup id, so the row number tells which list is open. With row 0 open,
  // a click on row 1 moves the list there, and a second click on row 1 closes it.
  const bool same = app.open_popup == popup::font_kind && app.open_popup_row == row;
  app.open_popup = same ? popup::none : popup::font_kind;
  app.open_popup_row = row;
  app.notify();
}

void on_font_kind_option_click(DevtoolApp& app, std::string code, std::uint64_t row) {
  auto& rows = app.runtime_dialog.font_rows;
  // An index past the end changes no row, but the list still closes.
  if (row < rows.size()) rows[row].kind = std::move(code);
  app.open_popup = popup::none;
  app.notify();
}

void on_add_font_row(DevtoolApp& app) {
  app.runtime_dialog.font_rows.push_back(FontRow::from_entry({}));
  app.notify();
}

void on_font_row_delete(DevtoolApp& app, std::uint64_t row) {
  auto& rows = app.runtime_dialog.font_rows;
  // The last font row always stays.
  if (rows.size() < 2 || row >= rows.size()) return;
  // Later rows move up by one: after row 1 of three is deleted, the former row 2 is row 1, so an
  // index taken earlier may name another row.
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
  app.notify();
}

void on_add_cursor_state_click(DevtoolApp& app) {
  auto& rows = app.runtime_dialog.cursor_rows;
  // The first row starts as "default" and any later one as "pointer". The name is only a starting
  // text in an input and is not checked against the other rows.
  rows.push_back(make_cursor_row({rows.empty() ? "default" : "pointer", "", "", ""}));
  app.notify();
}

void on_cursor_row_delete(DevtoolApp& app, std::uint64_t row) {
  auto& rows = app.runtime_dialog.cursor_rows;
  // Only the range is checked: unlike the font rows, the cursor rows may be deleted down to none.
  if (row >= rows.size()) return;
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
  app.notify();
}

void on_custom_cursor_toggle(DevtoolApp& app) {
  auto& s = app.runtime_dialog;
  s.custom_cursor = !s.custom_cursor;
  // Switching on with no rows adds one to fill in. Switching off keeps the rows, so they are back
  // when it is switched on again.
  if (s.custom_cursor && s.cursor_rows.empty()) s.cursor_rows.push_back(make_cursor_row({"default", "", "", ""}));
  app.notify();
}

void on_runtime_flag_toggle(DevtoolApp& app, bool RuntimeConfigDialogState::*flag) {
  flip(app, app.runtime_dialog.*flag);
}

void on_runtime_config_save(DevtoolApp& app) {
  const auto* dir = app.project_dir();
  if (dir == nullptr) return;
  // Copied because the path is still needed while the project is being refreshed.
  const auto project = *dir;
  auto saved = save_runtime_config(project, runtime_form_from_dialog(app.runtime_dialog));
  // The callback runs only after a successful write, once the project's facts have been reloaded.
  end_config_save(app, project, saved, app.runtime_dialog.error, "Runtime configuration (index.json) saved.",
                  [&app] { app.check_multi_res_assets(); });
}

}  // namespace kivo::gui
