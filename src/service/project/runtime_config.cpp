/*
 * Turns index.json into the form the dialog edits and turns the form back into index.json. Loading
 * starts from the default form and lays over it each known key whose JSON type fits, through the
 * overlay helpers. Saving checks the form and builds the JSON values first, and only then reads
 * the file again and merges the values into it, so keys the form does not know survive. Both
 * directions read the file through read_index_object, and both hold their own copy of the
 * defaults, which must agree.
 */
#include "service/project/runtime_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "service/util/fs.hpp"
#include "service/util/text.hpp"

namespace kivo {
namespace {

// Upper bounds for parse_plain_unsigned: this one for the Steam App ID, the frame latency and both
// sides of a size, the next for cursor hotspots.
constexpr std::uint64_t k_u32_max = 4294967295ULL;
constexpr std::uint64_t k_u16_max = 65535ULL;

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// Builds the shortest shape that holds the fonts. A lone path gives a plain string; otherwise an
// array mixes strings and objects, so "a.otf" plus "b.otf" with alias "ui" gives ["a.otf",
// {"path": "b.otf", "alias": "ui"}]. Entries with a blank path are dropped, along with their alias
// and kind.
Result<json::Value> font_value(const std::vector<FontEntry>& fonts) {
  struct Kept {
    std::string path, alias, kind;
  };
  std::vector<Kept> kept;
  for (const auto& font : fonts) {
    Kept k{trimmed(font.path), trimmed(font.alias), trimmed(font.kind)};
    if (!k.path.empty()) kept.push_back(std::move(k));
  }
  if (kept.empty()) return fail("At least one font file path is required.");
  // The default is compared as a plain string, so a lone path must not be wrapped in an array: the
  // untouched default font would then count as a change and be added to the file.
  if (kept.size() == 1 && kept[0].alias.empty() && kept[0].kind.empty()) return json::Value(kept[0].path);
  json::Value array = json::Value::array();
  for (auto& k : kept) {
    if (k.alias.empty() && k.kind.empty()) {
      array.push_back(json::Value(k.path));
      continue;
    }
    json::Value object = json::Value::object();
    object["path"] = k.path;
    if (!k.alias.empty()) object["alias"] = k.alias;
    // Another kind is left out of the object instead of failing the save.
    if (k.kind == "cjk" || k.kind == "western") object["kind"] = k.kind;
    array.push_back(std::move(object));
  }
  return array;
}

// The scale text is parsed only in "fixed" mode, so an unusable scale left in the field does not
// block a save in another mode. A mode other than "auto" and "fixed" is written as "off".
Result<json::Value> multi_res_mode_value(const RuntimeConfigForm& form) {
  if (form.multi_res_mode == "auto") return json::Value("auto");
  if (form.multi_res_mode != "fixed") return json::Value("off");
  auto scale = parse_plain_decimal(trim_unicode(form.fixed_scale));
  if (!scale) return fail("Fixed multi-res scale must be a positive number.");
  if (*scale <= 0) return fail("Fixed multi-res scale must be greater than zero.");
  return json::Value(*scale);
}

Result<json::Value> scales_value(std::string_view candidates) {
  json::Value array = json::Value::array();
  std::size_t start = 0;
  // The last piece has no comma after it, so the text's end stands in for one and start then moves
  // past the size, which ends the loop. In "1.5, 2" (size 6) the pieces are "1.5" and "2", with
  // start going 0, 4, 7.
  while (start <= candidates.size()) {
    std::size_t comma = candidates.find(',', start);
    if (comma == std::string_view::npos) comma = candidates.size();
    std::string_view piece = trim_unicode(candidates.substr(start, comma - start));
    start = comma + 1;
    // Empty pieces are skipped, so "1.5,,2" equals "1.5,2" and a blank text gives an empty array.
    if (piece.empty()) continue;
    auto value = parse_plain_decimal(piece);
    if (!value) return fail("Invalid multiResAssetScales number: \"" + std::string(piece) + "\".");
    // The tolerance rejects 1 however it is typed, such as "1.00", while 1.001 passes.
    if (*value <= 0 || std::fabs(*value - 1.0) < std::numeric_limits<double>::epsilon())
      return fail("multiResAssetScales entries must be positive numbers other than 1.");
    array.push_back(json::Value(*value));
  }
  return array;
}

// Runs only when Steam is enabled, so a bad App ID does not matter otherwise. The object is built
// anew and replaces the whole "steam" value, including members of it that the form does not know.
Result<json::Value> steam_value(const RuntimeConfigForm& form) {
  auto app_id = parse_plain_unsigned(trim_unicode(form.steam_app_id), k_u32_max);
  if (!app_id) return fail("Steam App ID must be a valid integer.");
  json::Value object = json::Value::object();
  object["appId"] = *app_id;
  object["required"] = form.steam_required;
  object["restartThroughClient"] = form.steam_restart_through_client;
  return object;
}

// The "cursor" value, or null when no state has an image (the key is then removed).
Result<json::Value> cursor_value(const std::vector<CursorEntry>& cursors) {
  struct Kept {
    std::string name, src, x, y;
  };
  std::vector<Kept> kept;
  for (const auto& c : cursors) {
    Kept k{trimmed(c.name), trimmed(c.src), trimmed(c.hotspot_x), trimmed(c.hotspot_y)};
    // Entries without an image go before names are checked, so a row with neither name nor image
    // causes no error.
    if (!k.src.empty()) kept.push_back(std::move(k));
  }
  if (kept.empty()) return json::Value(nullptr);
  // A lone "default" state without a hotspot is written as a plain string, which overlay_cursors
  // reads back as the same single state.
  if (kept.size() == 1 && kept[0].name == "default" && kept[0].x.empty() && kept[0].y.empty())
    return json::Value(kept[0].src);
  json::Value object = json::Value::object();
  for (auto& k : kept) {
    if (k.name.empty()) return fail("Cursor state name cannot be empty (e.g. default, pointer).");
    if (k.x.empty() && k.y.empty()) {
      // Setting by name means that when two rows share a name, the later one replaces the earlier.
      json::set_member(object, k.name, json::Value(k.src));
      continue;
    }
    // Reached only when at least one coordinate is given; the blank one then counts as 0, so X "4"
    // with a blank Y gives [4, 0]. An empty optional means the text is no integer up to k_u16_max,
    // as with 70000.
    auto coordinate = [](const std::string& text) -> std::optional<std::uint64_t> {
      if (text.empty()) return 0;
      return parse_plain_unsigned(text, k_u16_max);
    };
    auto x = coordinate(k.x);
    if (!x) return fail("Cursor \"" + k.name + "\" hotspot X must be an integer >= 0.");
    auto y = coordinate(k.y);
    if (!y) return fail("Cursor \"" + k.name + "\" hotspot Y must be an integer >= 0.");
    json::Value state = json::Value::object();
    state["src"] = k.src;
    state["hotspot"] = json::Value::array({*x, *y});
    json::set_member(object, k.name, std::move(state));
  }
  return object;
}

// Read `root`/index.json as a JSON object, with the messages the dialog and the writer share.
Result<json::Value> read_index_object(const std::filesystem::path& root) {
  auto path = root / "index.json";
  std::error_code ec;
  // The error_code overload does not throw, so a missing file, a directory of that name and a
  // failed lookup all end in the same message.
  if (!std::filesystem::is_regular_file(path, ec)) return fail("index.json not found in " + root.string());
  auto text = read_file_utf8(path);
  if (!text) return fail(std::move(text.error()));
  auto doc = json::parse(*text);
  if (!doc) return fail(index_json_parse_error(doc.error()));
  if (!doc->is_object()) return fail("index.json root must be a JSON object.");
  return std::move(*doc);
}

// Goes by the stored number type, not the value: 2 is accepted, while 2.0 is a floating-point
// number and is not.
bool is_non_negative_integer(const json::Value& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Expects a value that passed is_non_negative_integer. The unsigned branch keeps numbers above the
// signed 64-bit maximum from coming out negative.
std::string integer_text(const json::Value& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

// The pointer leads into `object` and holds only while that object lives unchanged; null means the
// key is absent.
const json::Value* member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An empty string in the file is a string too and replaces the default. `lower` is passed for keys
// with a fixed set of words, so "Idle" loads as "idle" and is saved back that way.
void overlay_string(const json::Value& object, const char* key, std::string& field, bool lower = false) {
  if (auto* v = member(object, key); v && v->is_string()) field = lower ? ascii_lower(v->get_ref<const std::string&>())
                                                                        : v->get<std::string>();
}

void overlay_bool(const json::Value& object, const char* key, bool& field) {
  if (auto* v = member(object, key); v && v->is_boolean()) field = v->get<bool>();
}

std::string string_or_empty(const json::Value& object, const char* key) {
  auto* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Elements that are neither string nor object are skipped. An object without a usable path still
// becomes an entry with an empty path, which font_value drops on saving.
void overlay_fonts(const json::Value& object, RuntimeConfigForm& form) {
  auto* v = member(object, "fontFile");
  if (!v) return;
  if (v->is_string()) {
    form.fonts = {FontEntry{v->get<std::string>(), {}, {}}};
    return;
  }
  if (!v->is_array()) return;
  std::vector<FontEntry> fonts;
  for (const auto& element : *v) {
    if (element.is_string()) {
      fonts.push_back({element.get<std::string>(), {}, {}});
    } else if (element.is_object()) {
      fonts.push_back({string_or_empty(element, "path"), string_or_empty(element, "alias"),
                       ascii_lower(string_or_empty(element, "kind"))});
    }
  }
  // An array that yields no entry keeps the default font instead of emptying the list.
  if (!fonts.empty()) form.fonts = std::move(fonts);
}

void overlay_cursors(const json::Value& object, RuntimeConfigForm& form) {
  auto* v = member(object, "cursor");
  if (!v) return;
  std::vector<CursorEntry> cursors;
  if (v->is_string()) {
    cursors.push_back({"default", v->get<std::string>(), {}, {}});
  } else if (v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      const auto& value = it.value();
      if (value.is_string()) {
        cursors.push_back({it.key(), value.get<std::string>(), {}, {}});
      } else if (value.is_object()) {
        CursorEntry entry{it.key(), string_or_empty(value, "src"), {}, {}};
        auto* hotspot = member(value, "hotspot");
        // Each coordinate is checked on its own: [4, -1] loads as "4" and a blank, which
        // cursor_value writes as [4, 0]. A hotspot of another length leaves both blank.
        if (hotspot && hotspot->is_array() && hotspot->size() == 2) {
          if (is_non_negative_integer((*hotspot)[0])) entry.hotspot_x = integer_text((*hotspot)[0]);
          if (is_non_negative_integer((*hotspot)[1])) entry.hotspot_y = integer_text((*hotspot)[1]);
        }
        cursors.push_back(std::move(entry));
      }
    }
  }
  // With no state read, as for an empty object, the custom cursor stays off, and the next save
  // removes the key.
  if (cursors.empty()) return;
  std::stable_sort(cursors.begin(), cursors.end(), [](const CursorEntry& a, const CursorEntry& b) {
    bool a_default = a.name == "default", b_default = b.name == "default";
    // Puts "default" first and the rest in name order: text, default, pointer becomes default,
    // pointer, text. Two defaults must compare as false both ways, since the sort requires a
    // strict ordering.
    if (a_default || b_default) return a_default && !b_default;
    return a.name < b.name;
  });
  form.custom_cursor = true;
  form.cursors = std::move(cursors);
}

}  // namespace

// These values must match the defaults passed to `set` in save_runtime_config. If the latency
// became "3" here alone, a user choosing 2 would have no key written for a file that lacks it, and
// the next load would show 3.
RuntimeConfigForm default_runtime_config() {
  RuntimeConfigForm form;
  form.window_title = "kivo";
  form.app_name = "kivo";
  form.initial_surface_size = "1280x720";
  form.stage_size = "1280x720";
  form.window_state = "idle";
  form.background_color = "transparent";
  form.fonts = {FontEntry{"fonts/default.otf", {}, {}}};
  form.multi_res_mode = "off";
  form.fixed_scale = "2";
  form.candidate_scales = "1.5, 2";
  form.multi_res_asset_policy = "quality";
  form.entry_filename = "index.js";
  form.autorun = "all";
  form.backend = "auto";
  form.present_mode = "recommended";
  form.frame_latency = "2";
  return form;
}

RuntimeConfigForm runtime_config_from_index(const json::Value& object) {
  RuntimeConfigForm form = default_runtime_config();
  if (!object.is_object()) return form;
  overlay_string(object, "windowTitle", form.window_title);
  overlay_string(object, "appName", form.app_name);
  overlay_string(object, "initialSurfaceSize", form.initial_surface_size);
  overlay_string(object, "stageSize", form.stage_size);
  overlay_string(object, "windowState", form.window_state, true);
  overlay_bool(object, "windowResizable", form.window_resizable);
  overlay_string(object, "backgroundColor", form.background_color);
  overlay_fonts(object, form);
  if (auto* v = member(object, "multiResAssets")) {
    if (v->is_number()) {
      form.multi_res_mode = "fixed";
      form.fixed_scale = plain_decimal(v->get<double>());
    } else if (v->is_string()) {
      // Compared without lowering the case, so "Auto" loads as "off".
      form.multi_res_mode = v->get_ref<const std::string&>() == "auto" ? "auto" : "off";
    }
  }
  if (auto* v = member(object, "multiResAssetScales"); v && v->is_array()) {
    std::string joined;
    for (const auto& element : *v) {
      if (!element.is_number()) continue;
      if (!joined.empty()) joined += ", ";
      joined += plain_decimal(element.get<double>());
    }
    // Unlike the fonts, an array without numbers replaces the default with an empty text, so an
    // explicit [] is saved as [] again.
    form.candidate_scales = std::move(joined);
  }
  overlay_string(object, "multiResAssetPolicy", form.multi_res_asset_policy, true);
  overlay_bool(object, "enableMSAA", form.enable_msaa);
  overlay_bool(object, "enableMipmaps", form.enable_mipmaps);
  overlay_bool(object, "enableGamepads", form.enable_gamepads);
  overlay_bool(object, "skipSplash", form.skip_splash);
  overlay_bool(object, "showFPS", form.show_fps);
  if (auto* steam = member(object, "steam"); steam && steam->is_object()) {
    // The object's presence alone enables Steam; an appId that is not a non-negative integer
    // leaves the ID text empty.
    form.steam_enabled = true;
    if (auto* id = member(*steam, "appId"); id && is_non_negative_integer(*id)) form.steam_app_id = integer_text(*id);
    overlay_bool(*steam, "required", form.steam_required);
    overlay_bool(*steam, "restartThroughClient", form.steam_restart_through_client);
  }
  overlay_cursors(object, form);
  overlay_string(object, "entryFilename", form.entry_filename);
  overlay_string(object, "entry", form.entry);
  overlay_string(object, "autorun", form.autorun, true);
  overlay_string(object, "backend", form.backend, true);
  overlay_string(object, "presentMode", form.present_mode, true);
  // Zero passes here and shows in the form; only saving rejects it.
  if (auto* v = member(object, "desiredMaximumFrameLatency"); v && is_non_negative_integer(*v))
    form.frame_latency = integer_text(*v);
  overlay_string(object, "params", form.params);
  return form;
}

Result<RuntimeConfigForm> load_runtime_config(const std::filesystem::path& root) {
  auto doc = read_index_object(root);
  if (!doc) return fail(std::move(doc.error()));
  return runtime_config_from_index(*doc);
}

// Only checks: the parsed numbers are dropped and the caller keeps its text. The first "x" splits,
// and "X" is tried only when there is none, so in "1x2x3" the height text is "2x3".
Status parse_size_setting(std::string_view text, std::string_view label) {
  const std::string l(label);
  std::string_view t = trim_unicode(text);
  std::size_t split = t.find('x');
  if (split == std::string_view::npos) split = t.find('X');
  if (split == std::string_view::npos) return fail(l + " must be formatted as <width>x<height> (e.g. 1280x720).");
  auto width = parse_plain_unsigned(trim_unicode(t.substr(0, split)), k_u32_max);
  if (!width) return fail(l + " width must be a positive integer.");
  auto height = parse_plain_unsigned(trim_unicode(t.substr(split + 1)), k_u32_max);
  if (!height) return fail(l + " height must be a positive integer.");
  if (*width == 0 || *height == 0) return fail(l + " dimensions must be greater than zero.");
  return {};
}

void set_index_key_unless_default(json::Value& object, std::string_view key, json::Value value,
                                  const json::Value& default_value) {
  // A key already in the file is written even when the value is the default. With "800x600" in the
  // file and the default "1280x720" in the form, skipping the write would leave the old size in
  // force.
  bool present = object.find(std::string(key)) != object.end();
  if (present || !json::same_value(value, default_value)) json::set_member(object, key, std::move(value));
}

Error index_json_parse_error(const Error& parser_error) {
  return Error("Failed to parse index.json: " + parser_error.full());
}

Status save_runtime_config(const std::filesystem::path& root, const RuntimeConfigForm& form) {
  const std::string window_title = trimmed(form.window_title);
  const std::string app_name = trimmed(form.app_name);
  const std::string surface_size = trimmed(form.initial_surface_size);
  const std::string stage_size = trimmed(form.stage_size);
  const std::string entry_filename = trimmed(form.entry_filename);
  const std::string background_color = trimmed(form.background_color);

  if (window_title.empty()) return fail("Window title cannot be empty.");
  if (app_name.empty()) return fail("App name cannot be empty.");
  if (entry_filename.empty()) return fail("Entry script cannot be empty.");
  if (auto st = parse_size_setting(surface_size, "Window size"); !st) return st;
  if (auto st = parse_size_setting(stage_size, "Stage size"); !st) return st;
  // Parsed before the file is read, like everything else that can be rejected, and kept as a
  // number because the file stores it as one.
  auto latency = parse_plain_unsigned(trim_unicode(form.frame_latency), k_u32_max);
  if (!latency) return fail("Frame latency must be a positive integer (e.g. 2).");
  if (*latency == 0) return fail("Frame latency must be at least 1.");
  auto font = font_value(form.fonts);
  if (!font) return fail(std::move(font.error()));
  auto mode = multi_res_mode_value(form);
  if (!mode) return fail(std::move(mode.error()));
  auto scales = scales_value(form.candidate_scales);
  if (!scales) return fail(std::move(scales.error()));
  std::optional<json::Value> steam;
  if (form.steam_enabled) {
    auto value = steam_value(form);
    if (!value) return fail(std::move(value.error()));
    steam = std::move(*value);
  }
  std::optional<json::Value> cursor;
  if (form.custom_cursor) {
    auto value = cursor_value(form.cursors);
    if (!value) return fail(std::move(value.error()));
    // Null leaves `cursor` empty, so a custom cursor without images removes the key just as a
    // disabled one does.
    if (!value->is_null()) cursor = std::move(*value);
  }
  const std::string entry = trimmed(form.entry);
  const std::string params = trimmed(form.params);

  auto doc = read_index_object(root);
  if (!doc) return fail(std::move(doc.error()));
  json::Value& index = *doc;

  // The default must be of the same number kind as the value, hence 2.0 among the scales and an
  // unsigned 2 for the latency: an integer and a fractional number never compare equal.
  auto set = [&index](std::string_view key, json::Value value, json::Value default_value) {
    set_index_key_unless_default(index, key, std::move(value), default_value);
  };
  // For keys whose absence is itself the setting. Turning Steam off therefore also drops the App
  // ID from the file.
  auto set_or_remove = [&index](std::string_view key, std::optional<json::Value> value) {
    if (value)
      json::set_member(index, key, std::move(*value));
    else
      json::remove_member(index, key);
  };
  // A blank text removes its key instead of storing an empty string.
  auto text_or_none = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<json::Value>(json::Value(text));
  };

  set("windowTitle", window_title, "kivo");
  set("appName", app_name, "kivo");
  set("initialSurfaceSize", surface_size, "1280x720");
  set("stageSize", stage_size, "1280x720");
  set("windowState", form.window_state, "idle");
  set("windowResizable", form.window_resizable, false);
  set("backgroundColor", background_color.empty() ? std::string("transparent") : background_color, "transparent");
  set("fontFile", std::move(*font), "fonts/default.otf");
  set("multiResAssets", std::move(*mode), "off");
  set("multiResAssetScales", std::move(*scales), json::Value::array({1.5, 2.0}));
  set("multiResAssetPolicy", form.multi_res_asset_policy, "quality");
  set("enableMSAA", form.enable_msaa, false);
  set("enableMipmaps", form.enable_mipmaps, false);
  set("enableGamepads", form.enable_gamepads, false);
  set("skipSplash", form.skip_splash, false);
  set("showFPS", form.show_fps, false);
  set_or_remove("steam", std::move(steam));
  set_or_remove("cursor", std::move(cursor));
  set("entryFilename", entry_filename, "index.js");
  set_or_remove("entry", text_or_none(entry));
  set("autorun", form.autorun, "all");
  set("backend", form.backend, "auto");
  set("presentMode", form.present_mode, "recommended");
  set("desiredMaximumFrameLatency", *latency, std::uint64_t{2});
  set_or_remove("params", text_or_none(params));

  // Written through a temporary file and a rename, so a failed write leaves the
  // user's file whole instead of truncated.
  return write_file_atomic(root / "index.json", json::to_pretty(index));
}

}  // namespace kivo
