/*
 * Moves an Android configuration between the open project and the dialog's inputs. The opener
 * loads the record and fills every input before it shows the dialog, and the small handlers
 * between edit the same dialog state in place. Save goes the other way: it builds a checked record
 * from the inputs, writes it, and passes the outcome to `end_config_save`, which decides whether
 * the dialog stays open.
 */
#include "gui/app/dialogs/android_config_actions.hpp"

#include "gui/app/dialogs/config_dialog.hpp"
#include "service/android/config.hpp"

namespace kivo::gui {

namespace {

// The record of what the inputs hold, texts untrimmed so that the checks see them as typed.
Result<AndroidConfig> config_from_dialog(const AndroidConfigDialogState& s) {
  // The two numeric texts are parsed first because the record holds numbers. The first failure
  // ends the conversion, so with both texts bad only the version code is reported.
  auto code = parse_android_version_code(s.version_code->content());
  if (!code) return fail(std::move(code.error()));
  auto padding = parse_android_foreground_padding(s.foreground_padding->content());
  if (!padding) return fail(std::move(padding.error()));
  AndroidConfig config;
  config.app_name = s.app_name->content();
  config.application_id = s.application_id->content();
  config.version_name = s.version_name->content();
  config.version_code = *code;
  config.orientation = s.orientation;
  config.icon.source = s.icon_source->content();
  config.icon.background_color = s.icon_background->content();
  config.icon.foreground_padding = *padding;
  config.signing.keystore_path = s.keystore_path->content();
  config.signing.key_alias = s.key_alias->content();
  if (auto valid = validate_android_config(config); !valid) return fail(std::move(valid.error()));
  return config;
}

}  // namespace

void on_configure_android_click(DevtoolApp& app) {
  const auto* dir = project_or_warn(app);
  if (dir == nullptr) return;
  // Loaded before any input is touched, so a failed load is only logged and the dialog state stays
  // as it was.
  auto config = load_android_config(*dir);
  if (!config) {
    app.log_line(LogLevel::error, config.error().full());
    return;
  }
  auto& s = app.android_dialog;
  s.app_name->set_text_from_string(config->app_name);
  s.application_id->set_text_from_string(config->application_id);
  s.version_name->set_text_from_string(config->version_name);
  s.version_code->set_text_from_u32(config->version_code);
  s.icon_source->set_text_from_string(config->icon.source);
  s.icon_background->set_text_from_string(config->icon.background_color);
  s.foreground_padding->set_text_from_f64(config->icon.foreground_padding);
  s.keystore_path->set_text_from_string(config->signing.keystore_path);
  s.key_alias->set_text_from_string(config->signing.key_alias);
  s.orientation = config->orientation;
  s.advanced_open = false;
  show_config_dialog(app, DialogKind::android_config, s.error);
}

void on_orientation_select_toggle(DevtoolApp& app) { app.toggle_popup(popup::android_orientation); }

void on_android_orientation_option_click(DevtoolApp& app, std::string orientation) {
  pick_option(app, app.android_dialog.orientation, std::move(orientation));
}

void on_android_advanced_toggle(DevtoolApp& app) { flip(app, app.android_dialog.advanced_open); }

void on_android_config_save(DevtoolApp& app) {
  const auto* dir = app.project_dir();
  if (dir == nullptr) return;
  // A copy, since `end_config_save` applies a project event while it still needs the path.
  const auto project = *dir;
  auto& s = app.android_dialog;
  auto config = config_from_dialog(s);
  // A form that fails its checks becomes a failed Status without a write, so bad input and a
  // failed write both end up in the dialog's error.
  Status saved = config ? save_android_config(project, *config) : Status(fail(std::move(config.error())));
  end_config_save(app, project, saved, s.error, "Android configuration (kivo.json) saved.");
}

}  // namespace kivo::gui
