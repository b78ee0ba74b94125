#pragma once

// The Settings dialog's handlers: the theme and language picks take effect and
// are saved to ~/.kivo/devtool.json in the same click.

#include "gui/app/devtool_app.hpp"
#include "gui/theme.hpp"

namespace kivo::gui {

void on_theme_select_toggle(DevtoolApp& app);
void on_locale_select_toggle(DevtoolApp& app);
// Pick `theme`; for system the palette follows `appearance`, the window's at the time of the pick.
void on_theme_option_click(DevtoolApp& app, ThemeSetting theme, Appearance appearance);
// Pick `locale` and hand the new texts to the inputs and the log list that keep their own.
void on_locale_option_click(DevtoolApp& app, Locale locale);

}  // namespace kivo::gui
