#pragma once

// The small enumerations of the window's navigation and options.

#include <cstdint>

namespace kivo::gui {

// The page shown; the tabs show them in the order Development, Debug, Engine, Package.
enum class ActivePage : std::uint8_t { development = 0, engine = 1, package = 2, debug = 3 };

// The one dialog shown; `none` is 255.
enum class DialogKind : std::uint8_t {
  settings = 0,
  new_project = 1,
  download_engine = 2,
  runtime_config = 3,
  engine_config = 4,
  android_config = 5,
  none = 255,
};

enum class RunMode : std::uint8_t { desktop = 0, browser = 1 };
enum class DebugSessionMode : std::uint8_t { native = 0, web = 1, attach = 2 };
enum class PackTarget : std::uint8_t { desktop = 0, web = 1, android = 2, framework = 3 };
// The schema the Development page's schema card generates.
enum class SchemaFile : std::uint8_t { commands = 0, ui = 1 };

// The dev server as shown: stopped, starting, or running on `port`.
struct DevServerStatus {
  enum class State : std::uint8_t { stopped = 0, starting = 1, running = 2 };
  State state = State::stopped;
  std::uint16_t port = 0;  // only while running

  static DevServerStatus stopped() { return {}; }
  static DevServerStatus starting() { return {State::starting, 0}; }
  static DevServerStatus running(std::uint16_t port) { return {State::running, port}; }
  bool operator==(const DevServerStatus&) const = default;
};

// The one open popup or select (-1 none). Only `font_kind` uses the row payload.
using PopupId = std::int64_t;
namespace popup {
inline constexpr PopupId none = -1;
inline constexpr PopupId project_menu = 0;
inline constexpr PopupId editor_menu = 1;
inline constexpr PopupId run_mode = 2;
inline constexpr PopupId theme_select = 3;
inline constexpr PopupId language_select = 4;
inline constexpr PopupId download_channel = 5;
inline constexpr PopupId download_version = 6;
inline constexpr PopupId desktop_platform = 7;
inline constexpr PopupId android_format = 8;
inline constexpr PopupId debug_mode = 9;
inline constexpr PopupId window_state = 10;
inline constexpr PopupId font_kind = 11;
inline constexpr PopupId multi_res_mode = 12;
inline constexpr PopupId multi_res_policy = 13;
inline constexpr PopupId autorun = 14;
inline constexpr PopupId rendering_backend = 15;
inline constexpr PopupId present_mode = 16;
inline constexpr PopupId engine_channel = 17;
inline constexpr PopupId android_orientation = 18;
}  // namespace popup

}  // namespace kivo::gui
