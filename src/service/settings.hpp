#pragma once

// The user settings in ~/.kivo/devtool.json.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/util/error.hpp"

namespace kivo {

enum class ThemeSetting : std::uint8_t { system = 0, light = 1, dark = 2, solarized_light = 3, one_dark = 4 };
enum class Locale : std::uint8_t { zh_cn = 0, en_us = 1 };

struct DevtoolGlobalConfig {
  std::vector<std::filesystem::path> recent_projects;  // most recent first
  ThemeSetting theme = ThemeSetting::system;
  Locale locale = Locale::zh_cn;
  std::optional<std::string> managed_node_version;
  std::optional<std::string> preferred_editor;
  bool operator==(const DevtoolGlobalConfig&) const = default;
};

inline constexpr const char* k_no_home_message = "Cannot determine user home directory";

// The user folder ~/.kivo, or "Cannot determine user home directory".
Result<std::filesystem::path> user_dir();
// The settings file ~/.kivo/devtool.json (only builds the path).
Result<std::filesystem::path> global_config_path();
// The settings; the defaults whenever the file is missing or invalid.
DevtoolGlobalConfig load_global_config();
// Replace the settings file with `config`, creating the user folder.
Status save_global_config(const DevtoolGlobalConfig& config);

// The stored texts of the choices ("system", "solarizedLight", "zhCn" ...).
const char* theme_setting_name(ThemeSetting theme);
const char* locale_name(Locale locale);

}  // namespace kivo
