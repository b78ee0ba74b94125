#pragma once

// The form states of the runtime, engine and Android configuration dialogs as
// the application state holds them between openings.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/ui/text_input.hpp"

namespace kivo::gui {

// The inputs are shared with the widgets that show them.
using InputPtr = std::shared_ptr<TextInput>;

// One font of the runtime form: path, alias and kind ("" automatic, "cjk", "western").
struct FontEntry {
  std::string path;
  std::string alias;
  std::string kind;
};

// One row of the runtime dialog's font list.
struct FontRow {
  std::string kind;
  InputPtr path;
  InputPtr alias;

  // The row of `entry`: inputs with the placeholders "fonts/default.otf" and "Alias", caret at the end.
  static FontRow from_entry(const FontEntry& entry);
};

// One row of the runtime dialog's cursor list.
struct CursorRow {
  InputPtr name;
  InputPtr source;
  InputPtr hotspot_x;
  InputPtr hotspot_y;
};

struct RuntimeConfigDialogState {
  std::string window_state = "idle";
  std::vector<FontRow> font_rows;
  std::string multi_res_mode = "off";
  std::string multi_res_policy = "quality";
  std::vector<CursorRow> cursor_rows;
  std::string autorun = "all";
  std::string rendering_backend = "auto";
  std::string present_mode = "recommended";
  std::optional<std::string> error;
  InputPtr window_title, app_name, window_size, stage_size, background, fixed_scale, scales, steam_app_id,
      entry_script, entry_redirect, frame_latency, parameters;
  bool resizable = false, multisampling = false, mipmaps = false, gamepads = false, skip_splash = false,
       show_fps = false, steam = false, steam_required = false, steam_restart = false, custom_cursor = false,
       advanced_open = false;

  // The state the window starts with: one font row "fonts/default.otf", empty inputs with their placeholders.
  static RuntimeConfigDialogState initial();
};

struct EngineConfigDialogState {
  std::string channel = "stable";
  std::optional<std::string> error;
  InputPtr cdn_url;  // placeholder: the built-in manifest address
  InputPtr pinned_version;
  bool advanced_open = false;

  static EngineConfigDialogState initial();
};

struct AndroidConfigDialogState {
  std::string orientation = "landscape";
  std::optional<std::string> error;
  InputPtr app_name, application_id, version_name, version_code, icon_source, icon_background, foreground_padding,
      keystore_path, key_alias;
  bool advanced_open = false;

  static AndroidConfigDialogState initial();
};

}  // namespace kivo::gui
