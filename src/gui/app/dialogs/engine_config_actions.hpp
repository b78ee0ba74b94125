#pragma once

// The Engine Configuration dialog's handlers over `engine_dialog`: the opener
// that reads kivo.json's "engine" section, the channel select, the disclosure
// and Save, which merges the section back and reloads what the window shows.

#include <string>
#include <vector>

#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

// "stable", "dev", the loaded manifest's other channels in text order, then the dialog's own channel.
std::vector<std::string> engine_channel_options(const DevtoolApp& app);

void on_configure_engine_click(DevtoolApp& app);
void on_engine_channel_select_toggle(DevtoolApp& app);
void on_engine_config_channel_option_click(DevtoolApp& app, std::string channel);
void on_engine_config_advanced_toggle(DevtoolApp& app);
void on_engine_config_save(DevtoolApp& app);

}  // namespace kivo::gui
