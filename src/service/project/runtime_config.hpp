#pragma once

// The engine's runtime configuration in the project's index.json: the form the
// runtime configuration dialog edits, its defaults, the loader that lays the
// file's keys over them, and the validating merge-write back into the file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/util/error.hpp"
#include "service/util/json.hpp"

namespace kivo {

// One font file of "fontFile"; `kind` is empty (automatic), "cjk" or "western".
struct FontEntry {
  std::string path;
  std::string alias;
  std::string kind;
  bool operator==(const FontEntry&) const = default;
};

// One cursor state of "cursor"; the hotspot texts may be empty.
struct CursorEntry {
  std::string name;
  std::string src;
  std::string hotspot_x;
  std::string hotspot_y;
  bool operator==(const CursorEntry&) const = default;
};

// The texts and flags of the runtime configuration dialog, all texts as typed.
struct RuntimeConfigForm {
  std::string window_title;
  std::string app_name;
  std::string initial_surface_size;
  std::string stage_size;
  std::string window_state;
  bool window_resizable = false;
  std::string background_color;
  std::vector<FontEntry> fonts;
  std::string multi_res_mode;  // "off", "auto" or "fixed"
  std::string fixed_scale;
  std::string candidate_scales;  // separated by commas
  std::string multi_res_asset_policy;
  bool enable_msaa = false;
  bool enable_mipmaps = false;
  bool enable_gamepads = false;
  bool skip_splash = false;
  bool show_fps = false;
  bool steam_enabled = false;
  std::string steam_app_id;
  bool steam_required = false;
  bool steam_restart_through_client = false;
  bool custom_cursor = false;
  std::vector<CursorEntry> cursors;
  std::string entry_filename;
  std::string entry;
  std::string autorun;
  std::string backend;
  std::string present_mode;
  std::string frame_latency;
  std::string params;
  bool operator==(const RuntimeConfigForm&) const = default;
};

// Return the form with every default value.
RuntimeConfigForm default_runtime_config();

// Return the defaults overlaid with the keys of the index.json `object` that
// hold an accepted type; other keys and mistyped ones are ignored.
RuntimeConfigForm runtime_config_from_index(const json::Value& object);

// Read `root`/index.json over the defaults. Fails with "index.json not found in {}",
// the I/O error, "Failed to parse index.json: {}" or "index.json root must be a JSON object.".
Result<RuntimeConfigForm> load_runtime_config(const std::filesystem::path& root);

// Validate `form`, merge it into `root`/index.json and write the file. The first
// failed rule ends it with its message and leaves the file untouched.
Status save_runtime_config(const std::filesystem::path& root, const RuntimeConfigForm& form);

// Check one size text ("1280x720"); `label` is "Window size" or "Stage size".
Status parse_size_setting(std::string_view text, std::string_view label);

// Replace `key` of `object` in its place, or append it when absent and `value`
// differs from `default_value` (integers and fractional numbers never equal).
void set_index_key_unless_default(json::Value& object, std::string_view key, json::Value value,
                                  const json::Value& default_value);

// "Failed to parse index.json: {}" around the parser's description.
Error index_json_parse_error(const Error& parser_error);

}  // namespace kivo
