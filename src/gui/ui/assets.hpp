#pragma once

// The icons compiled into the program, served by exact path; no file is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::gui {

// The application's asset source.
struct EmbeddedAssets {
  // The document at exactly `path` ("icons/settings.svg"); absent for any other path.
  static std::optional<std::string_view> load(std::string_view path);
  // Always empty: the source has no folders to list.
  static std::vector<std::string> list(std::string_view path);
};

// The icon kinds of the icon builder (there is no 0).
enum class Icon : std::uint8_t {
  square = 1, copy, x, chevron_down, chevron_up, chevron_right, check, folder, folder_open, plus, settings, code,
  terminal, sparkles, play,
};
// The asset path of `icon`.
std::string_view icon_path(Icon icon);

}  // namespace kivo::gui
