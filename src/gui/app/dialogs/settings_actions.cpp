#include "gui/app/dialogs/settings_actions.hpp"

#include "service/settings.hpp"

namespace kivo::gui {

void on_theme_select_toggle(DevtoolApp& app) { app.toggle_popup(popup::theme_select); }

void on_locale_select_toggle(DevtoolApp& app) { app.toggle_popup(popup::language_select); }

void on_theme_option_click(DevtoolApp& app, ThemeSetting theme, Appearance appearance) {
  app.open_popup = popup::none;
  app.settings.theme = theme;
  // A settings file that cannot be written keeps the pick for this run only.
  (void)save_global_config(app.settings);
  // The window repaints every widget when its sync finds the theme changed.
  set_current_theme(Theme::from_setting(theme, appearance));
  app.notify();
}

void on_locale_option_click(DevtoolApp& app, Locale locale) {
  app.open_popup = popup::none;
  app.settings.locale = locale;
  (void)save_global_config(app.settings);
  app.new_project_name_input->set_project_name_placeholder(locale);
  app.new_project_parent_input->set_parent_directory_placeholder(locale);
  app.signing_password_input->set_signing_password_placeholder(locale);
  app.eval_input->set_js_eval_placeholder(locale);
  app.log_list->set_empty_text_for_locale(locale);
  app.notify();
}

}  // namespace kivo::gui
