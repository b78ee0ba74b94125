#pragma once

// The Android Configuration dialog's handlers over `android_dialog`: the opener
// that loads kivo.json's "android" section, the orientation select, the
// disclosure and Save, which reads, checks and merges the section back.

#include <string>

#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

void on_configure_android_click(DevtoolApp& app);
void on_orientation_select_toggle(DevtoolApp& app);
void on_android_orientation_option_click(DevtoolApp& app, std::string orientation);
void on_android_advanced_toggle(DevtoolApp& app);
void on_android_config_save(DevtoolApp& app);

}  // namespace kivo::gui
