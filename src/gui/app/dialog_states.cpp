/*
 * Makes the starting contents of the runtime, engine and Android configuration forms. Each initial
 * function fills the input pointers that a default-constructed state leaves null, while the plain
 * choices keep their defaults from the struct. The inputs are shared pointers, so a copied state
 * still edits the same text.
 */
#include "gui/app/dialog_states.hpp"

#include "service/engine/manifest.hpp"

namespace kivo::gui {

namespace {

InputPtr input(std::string placeholder = {}) { return std::make_shared<TextInput>(std::string(), std::move(placeholder)); }

}  // namespace

// Kind goes straight into the row, while path and alias become the text of new inputs. An empty
// alias leaves its placeholder showing.
FontRow FontRow::from_entry(const FontEntry& entry) {
  FontRow row{entry.kind, input("fonts/default.otf"), input("Alias")};
  row.path->set_text_from_string(entry.path);
  row.alias->set_text_from_string(entry.alias);
  return row;
}

RuntimeConfigDialogState RuntimeConfigDialogState::initial() {
  RuntimeConfigDialogState s;
  // The path here is real text, not a hint; the empty alias and kind mean no alias and automatic
  // choice.
  s.font_rows.push_back(FontRow::from_entry({"fonts/default.otf", "", ""}));
  s.window_title = input("My Visual Novel");
  s.app_name = input("kivo");
  s.window_size = input("1280x720");
  s.stage_size = input("1920x1080");
  s.background = input("transparent");
  // A placeholder is no value: this input's text is empty until the user types, even though "2" is
  // shown.
  s.fixed_scale = input("2");
  s.scales = input("1.5, 2");
  s.steam_app_id = input("480");
  s.entry_script = input("index.js");
  s.entry_redirect = input();
  s.frame_latency = input("2");
  s.parameters = input();
  return s;
}

EngineConfigDialogState EngineConfigDialogState::initial() {
  EngineConfigDialogState s;
  s.cdn_url = input(std::string(k_builtin_manifest_url));
  s.pinned_version = input();
  return s;
}

AndroidConfigDialogState AndroidConfigDialogState::initial() {
  AndroidConfigDialogState s;
  s.app_name = input("My Visual Novel");
  s.application_id = input("com.example.game");
  s.version_name = input("1.0.0");
  s.version_code = input("1");
  s.icon_source = input("assets/icon.png");
  s.icon_background = input("#ffffff");
  s.foreground_padding = input("0.18");
  s.keystore_path = input("release.keystore");
  s.key_alias = input("release");
  return s;
}

}  // namespace kivo::gui
