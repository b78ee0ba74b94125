#pragma once

// The external editors, terminals and AI coding tools the window can open a
// project in: the built-in table, detection on PATH and in the known places of
// this platform, and the command that starts each kind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/util/process.hpp"

namespace kivo::gui {

enum class ToolCategory : std::uint8_t { editor = 0, terminal = 1, ai_tool = 2 };

// How a tool is started on the project directory D (T is the tool's path):
// cli: T D; wez_term_start: T start --cwd D; alacritty_working_dir:
// T --working-directory D; open_app: the application itself (macOS: open -a T D;
// elsewhere T started in D); terminal_command: T run in a terminal in D
// (macOS: Terminal through osascript; elsewhere x-terminal-emulator -e T).
enum class ToolLaunchKind : std::uint8_t {
  cli = 0,
  wez_term_start = 1,
  alacritty_working_dir = 2,
  open_app = 3,
  terminal_command = 4,
};

struct KnownTool {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> cli_names;  // searched on PATH, in order
  std::vector<std::string_view> app_paths;  // absolute, tried after PATH
  ToolLaunchKind launch_kind;
  ToolCategory category;
};

struct DetectedTool {
  std::string path;  // the executable found on PATH or the existing app path
  std::string id;
  std::string label;
  ToolCategory category = ToolCategory::editor;
  ToolLaunchKind launch_kind = ToolLaunchKind::cli;
  bool operator==(const DetectedTool&) const = default;
};

// The 21 known tools in detection order, with the known places of this platform.
std::span<const KnownTool> known_tools();

// The rows of `table` found on `path_value` (unset: no name is found) or at an
// app path, in table order. A regular file of the name is enough on PATH; an
// app path may be a file or a directory (links followed). Blocking.
std::vector<DetectedTool> detect_tools(std::span<const KnownTool> table, const std::optional<std::string>& path_value);
// detect_tools over known_tools() and the process's PATH.
std::vector<DetectedTool> detect_tools_blocking_task();

// The command that starts `tool` on `project_dir`: the kind's arguments, the
// project as working directory, null standard streams. PATH is left to the caller.
process::Command tool_launch_command(const DetectedTool& tool, const std::filesystem::path& project_dir);
// The message logged when `tool` cannot be started (before ": " and the system's text).
std::string tool_launch_failure_message(const DetectedTool& tool);

// `text` in single quotes for a POSIX shell, each ' written as '\''.
std::string shell_single_quote(std::string_view text);
// The AppleScript that makes Terminal run `tool` in `dir` and come to the front.
std::string terminal_script(const std::filesystem::path& tool, const std::filesystem::path& dir);

}  // namespace kivo::gui
