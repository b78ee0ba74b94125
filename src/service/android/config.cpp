/*
 * Reads, checks and saves the "android" section of kivo.json and parses the values typed for it.
 * Loading starts from the defaults and overlays what the file holds, without judging most values;
 * validation is a separate step that callers run before using the settings. Saving merges the
 * settings into the existing document, so the other sections of kivo.json remain. Release signing
 * is resolved apart from both, because its password comes from the caller and is not part of the
 * saved settings.
 */
#include "service/android/config.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/text.hpp"

namespace kivo {
namespace {

// 2147483647, as Android keeps the version code in a signed 32-bit integer.
constexpr std::uint32_t k_max_version_code = std::numeric_limits<std::int32_t>::max();
// Application ids under the engine's own namespace would clash with the template's classes.
constexpr std::string_view k_reserved_id_prefix = "org.kivovn";

// Has to stay in step with k_formats in build.cpp, which the build itself checks against.
constexpr std::array<std::string_view, 4> k_android_formats = {"debug-apk", "release-apk", "release-aab",
                                                               "android-project"};

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// Plain ranges instead of std::isalpha, whose answer depends on the locale and which is undefined
// for negative char values such as the bytes of UTF-8 text.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One part between dots: an ASCII letter first, then letters, digits or underscores. An empty part
// is refused, which also catches leading, trailing and doubled dots.
bool is_valid_id_part(std::string_view part) {
  if (part.empty() || !is_ascii_letter(part.front())) return false;
  for (char c : part) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_valid_application_id(std::string_view id) {
  std::size_t parts = 0;
  for (;;) {
    // For "com.example.game" the rounds test "com", "example" and "game" and count 3. "game" alone
    // counts 1 and is refused; "com." leaves an empty rest, which is_valid_id_part refuses.
    auto dot = id.find('.');
    if (!is_valid_id_part(id.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    id.remove_prefix(dot + 1);
  }
  return parts >= 2;
}

bool is_hex_colour(std::string_view text) {
  // The size is tested first, so front() is not called on empty text. The short form #RGB is
  // refused.
  if (text.size() != 7 || text.front() != '#') return false;
  for (char c : text.substr(1)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool is_absolute_path(std::string_view text) { return std::filesystem::path(text).is_absolute(); }

Result<json::Value> read_kivo_json(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return fail(std::move(text.error()));
  auto doc = json::parse(*text);
  if (!doc) return fail_with_context(std::move(doc), "Failed to parse kivo.json.");
  return doc;
}

// Set `object`.`key` to its string value when it holds one.
void take_string(const json::Value& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // A missing key or a value of another type leaves `out` alone, so the default it already holds
  // stands.
  if (it != object.end() && it->is_string()) out = it->get<std::string>();
}

// The pointer leads into `object` and is valid only as long as that document lives unchanged. A
// value that is not an object gives null, as an absent one does.
const json::Value* child_object(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Stricter than take_string: an absent key keeps the default, but a present value of the wrong
// kind is an error. Negative numbers and fractions, even 1.0, are not unsigned integers to the
// parser and are refused.
Status read_version_code(const json::Value& section, std::uint32_t& out) {
  auto it = section.find("versionCode");
  if (it == section.end()) return {};
  if (!it->is_number_unsigned()) return fail("Android version code must be a positive integer.");
  // Read as 64 bits so that the range test sees the true number. Cut to 32 bits first, 4294967297
  // would pass as 1.
  auto value = it->get<std::uint64_t>();
  if (value == 0 || value > k_max_version_code) return fail("Android version code must be a positive 32-bit integer.");
  out = static_cast<std::uint32_t>(value);
  return {};
}

// Write `key` unless it is absent and `value` is its default; a present key is always rewritten.
void set_scalar(json::Value& section, std::string_view key, json::Value value, const json::Value& default_value) {
  // Skipping a present key because its new value is the default would leave the old value in the
  // file.
  if (!section.contains(key) && json::same_value(value, default_value)) return;
  json::set_member(section, key, std::move(value));
}

}  // namespace

// A missing file, a root that is not an object and a missing "android" section each give the
// defaults. Unreadable or malformed JSON and a bad version code are errors, so a damaged file is
// not mistaken for an unset one.
Result<AndroidConfig> load_android_config(const std::filesystem::path& project_dir) {
  AndroidConfig config;
  const auto file = project_dir / "kivo.json";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return config;
  auto doc = read_kivo_json(file);
  if (!doc) return fail(std::move(doc.error()));
  if (!doc->is_object()) return config;
  const json::Value* section = child_object(*doc, "android");
  if (section == nullptr) return config;

  take_string(*section, "applicationId", config.application_id);
  take_string(*section, "appName", config.app_name);
  take_string(*section, "versionName", config.version_name);
  take_string(*section, "orientation", config.orientation);
  if (auto st = read_version_code(*section, config.version_code); !st) return fail(std::move(st.error()));
  if (const json::Value* icon = child_object(*section, "icon")) {
    take_string(*icon, "source", config.icon.source);
    if (const json::Value* background = child_object(*icon, "background")) {
      take_string(*background, "color", config.icon.background_color);
    }
    // Any number is taken as it is; android_icon_inset brings it into range when the icon is
    // written.
    auto padding = icon->find("foregroundPadding");
    if (padding != icon->end() && padding->is_number()) config.icon.foreground_padding = padding->get<double>();
  }
  if (const json::Value* signing = child_object(*section, "signing")) {
    take_string(*signing, "keystorePath", config.signing.keystore_path);
    take_string(*signing, "keyAlias", config.signing.key_alias);
  }
  return config;
}

// Reports the first problem it meets. The application ID is tested untrimmed, so surrounding
// spaces make it invalid.
Status validate_android_config(const AndroidConfig& config) {
  if (!is_valid_application_id(config.application_id) || config.application_id.starts_with(k_reserved_id_prefix)) {
    return fail("Invalid Android application ID.");
  }
  if (trim_unicode(config.app_name).empty()) return fail("Android app name is required.");
  if (config.version_code == 0) return fail("Android version code must be a positive integer.");
  // The reader refuses codes beyond the signed 32-bit range, so saving one would
  // write a kivo.json that no later build could read.
  if (config.version_code > k_max_version_code) return fail("Android version code must be a positive 32-bit integer.");
  // The name becomes one line of kivo.properties, where a line break would begin a new entry.
  if (trim_unicode(config.version_name).empty() || config.version_name.find_first_of("\r\n") != std::string::npos) {
    return fail("Invalid Android version name.");
  }
  if (config.orientation != "landscape" && config.orientation != "portrait" && config.orientation != "sensor") {
    return fail("Android orientation must be landscape, portrait, or sensor.");
  }
  if (!is_hex_colour(trim_unicode(config.icon.background_color))) {
    return fail("Android icon background color must use #RRGGBB format.");
  }
  // An empty source is valid and means that the template's own icon stays.
  auto icon_source = trim_unicode(config.icon.source);
  if (!icon_source.empty() && is_absolute_path(icon_source)) {
    return fail("Android icon source must be relative to the project directory.");
  }
  // An empty path passes, since debug builds need no keystore. resolve_release_signing demands one
  // for release formats.
  auto keystore = trim_unicode(config.signing.keystore_path);
  if (!keystore.empty() && is_absolute_path(keystore)) {
    return fail("Android keystore path must be relative to the project directory.");
  }
  return {};
}

// Only the version code is checked here; the other fields are written as given apart from
// trimming, so callers wanting the full rules run validate_android_config first.
Status save_android_config(const std::filesystem::path& project_dir, const AndroidConfig& config) {
  // Never write a code that reading refuses; the dialog's reader allows up to 4294967295.
  if (config.version_code == 0 || config.version_code > k_max_version_code) {
    return fail("Android version code must be a positive 32-bit integer.");
  }
  const auto file = project_dir / "kivo.json";
  json::Value doc = json::Value::object();
  std::error_code ec;
  // Without a file the save starts from an empty object and creates kivo.json.
  if (std::filesystem::is_regular_file(file, ec)) {
    auto read = read_kivo_json(file);
    if (!read) return fail(std::move(read.error()));
    // Loading treats such a root as unset, but saving would overwrite its content, so here it is
    // an error.
    if (!read->is_object()) return fail("kivo.json root must be a JSON object.");
    doc = std::move(*read);
  }
  if (!doc.contains("android") || !doc["android"].is_object()) json::set_member(doc, "android", json::Value::object());
  // Taken after the line above, so that it refers to the object that stays in the document.
  json::Value& section = doc["android"];

  const AndroidConfig defaults;
  set_scalar(section, "appName", trimmed(config.app_name), defaults.app_name);
  set_scalar(section, "applicationId", trimmed(config.application_id), defaults.application_id);
  set_scalar(section, "versionName", trimmed(config.version_name), defaults.version_name);
  set_scalar(section, "versionCode", config.version_code, defaults.version_code);
  set_scalar(section, "orientation", trimmed(config.orientation), defaults.orientation);

  // The icon object is rebuilt as a whole, and its colour and padding are kept only together with
  // a source. Clearing the source removes them, and the next load returns their defaults.
  auto icon_source = trimmed(config.icon.source);
  if (!icon_source.empty()) {
    json::Value icon = json::Value::object();
    icon["source"] = icon_source;
    icon["background"] = json::Value::object();
    icon["background"]["color"] = trimmed(config.icon.background_color);
    icon["foregroundPadding"] = config.icon.foreground_padding;
    json::set_member(section, "icon", std::move(icon));
  } else {
    json::remove_member(section, "icon");
  }

  auto keystore = trimmed(config.signing.keystore_path);
  auto alias = trimmed(config.signing.key_alias);
  // One filled field is enough to keep the object, so a half-completed entry survives a save. Only
  // when both are blank does the section go.
  if (!keystore.empty() || !alias.empty()) {
    json::Value signing = json::Value::object();
    signing["keystorePath"] = keystore;
    signing["keyAlias"] = alias;
    json::set_member(section, "signing", std::move(signing));
  } else {
    json::remove_member(section, "signing");
  }

  return write_file_atomic(file, json::to_pretty(doc));
}

// The checks run from the settings to the disk to the password, so the message names the first
// thing still to be supplied. The result holds its own copy of the password and doesn't depend on
// the caller's buffer. The password is not trimmed, as spaces may belong to it.
Result<ReleaseSigning> resolve_release_signing(const std::filesystem::path& project_dir, const AndroidConfig& config,
                                               std::optional<std::string_view> password) {
  if (trim_unicode(config.signing.keystore_path).empty()) {
    return fail("Android keystore path is required for release builds.");
  }
  if (trim_unicode(config.signing.key_alias).empty()) {
    return fail("Android signing key alias is required for release builds.");
  }
  auto keystore = project_dir / config.signing.keystore_path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(keystore, ec)) return fail("Android keystore not found: " + keystore.string());
  if (!password || password->empty()) return fail("Android signing password is required for release builds.");
  return ReleaseSigning{std::move(keystore), trimmed(config.signing.key_alias), std::string(*password)};
}

// No format at all is false, and names must match exactly, including case.
bool is_android_format(std::optional<std::string_view> format) {
  if (!format) return false;
  for (auto name : k_android_formats) {
    if (*format == name) return true;
  }
  return false;
}

// Accepts a wider range than the settings do: 3000000000 fits the limit here, yet
// validate_android_config and save_android_config both refuse it.
Result<std::uint32_t> parse_android_version_code(std::string_view text) {
  auto value = parse_plain_unsigned(trim_unicode(text), std::numeric_limits<std::uint32_t>::max());
  if (!value) return fail("Android versionCode must be a positive integer.");
  return static_cast<std::uint32_t>(*value);
}

Result<double> parse_android_foreground_padding(std::string_view text) {
  auto value = parse_plain_decimal(trim_unicode(text));
  // Both ends are allowed. Written as a negated range because comparisons with NaN are false, so
  // NaN would be refused too.
  if (!value || !(*value >= 0.0 && *value <= 0.5)) return fail("Foreground padding must be a number (0.0 to 0.5).");
  return *value;
}

}  // namespace kivo
