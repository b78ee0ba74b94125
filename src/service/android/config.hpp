#pragma once

// The "android" section of the project's kivo.json: its record and defaults,
// reading, checking and merge-writing it, the release-signing inputs of one
// build, and the readers of the Android dialog's number fields.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

// The launcher icon: project-relative PNG source (empty: the template's icons).
struct AndroidIconConfig {
  std::string source;
  std::string background_color = "#ffffff";
  double foreground_padding = 0.18;  // fraction of the icon's size
  bool operator==(const AndroidIconConfig&) const = default;
};

// The release keystore (project-relative) and key alias; the password is never stored.
struct AndroidSigningConfig {
  std::string keystore_path;
  std::string key_alias;
  bool operator==(const AndroidSigningConfig&) const = default;
};

// The "android" section; a default-constructed record holds the built-in defaults.
struct AndroidConfig {
  std::string application_id = "com.example.game";
  std::string app_name = "My Visual Novel";
  std::string version_name = "1.0.0";
  std::uint32_t version_code = 1;
  std::string orientation = "landscape";  // "landscape", "portrait" or "sensor"
  AndroidIconConfig icon;
  AndroidSigningConfig signing;
  bool operator==(const AndroidConfig&) const = default;
};

// The signing inputs of one release build; `password` lives only in memory.
struct ReleaseSigning {
  std::filesystem::path keystore_path;  // project directory joined with the stored path
  std::string key_alias;                // trimmed
  std::string password;                 // as given
};

// Read `project_dir`/kivo.json's section over the defaults; mistyped keys keep theirs, a bad "versionCode" fails.
Result<AndroidConfig> load_android_config(const std::filesystem::path& project_dir);

// Return the first rule `config` breaks, with its message.
Status validate_android_config(const AndroidConfig& config);

// Merge the validated `config` into `project_dir`/kivo.json, other keys in place; on any failure nothing is written.
Status save_android_config(const std::filesystem::path& project_dir, const AndroidConfig& config);

// Return the keystore, alias and password of a release build, or the first missing input.
Result<ReleaseSigning> resolve_release_signing(const std::filesystem::path& project_dir, const AndroidConfig& config,
                                               std::optional<std::string_view> password);

// True exactly for "debug-apk", "release-apk", "release-aab" and "android-project".
bool is_android_format(std::optional<std::string_view> format);

// Read the dialog's version-code text: trimmed, optional "+", decimal, at most 4294967295.
Result<std::uint32_t> parse_android_version_code(std::string_view text);

// Read the dialog's foreground-padding text: trimmed, a finite decimal from 0.0 to 0.5.
Result<double> parse_android_foreground_padding(std::string_view text);

}  // namespace kivo
