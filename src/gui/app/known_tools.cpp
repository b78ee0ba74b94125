/*
 * Turns a built-in table of tools into the list of those present on this machine, and a detected
 * tool into the process command that opens a project in it. Detection tries a row's names on PATH
 * first and its fixed places after that, and yields at most one entry per row. Each entry carries
 * its row's launch kind, which alone picks the command's arguments and the failure text, so
 * launching never goes back to the table. No process is started here: the launch functions only
 * build values for the caller.
 */
#include "gui/app/known_tools.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace kivo::gui {

namespace fs = std::filesystem;

namespace {

using K = ToolLaunchKind;
using C = ToolCategory;

#if defined(__APPLE__)
const std::vector<KnownTool>& table() {
  // Built on the first call and kept until the process ends, so the span that known_tools() hands
  // out stays valid. A row without names, such as Terminal, can be found only by its app path, and
  // one without paths, such as Codex CLI, only through PATH.
  static const std::vector<KnownTool> rows = {
      {"vscode", "VS Code", {"code"}, {"/Applications/Visual Studio Code.app/Contents/Resources/app/bin/code"}, K::cli, C::editor},
      {"vscode-insiders", "VS Code Insiders", {"code-insiders"}, {"/Applications/Visual Studio Code - Insiders.app/Contents/Resources/app/bin/code"}, K::cli, C::editor},
      {"cursor", "Cursor", {"cursor"}, {"/Applications/Cursor.app/Contents/Resources/app/bin/cursor"}, K::cli, C::editor},
      {"windsurf", "Windsurf", {"windsurf"}, {"/Applications/Windsurf.app/Contents/Resources/app/bin/windsurf"}, K::cli, C::editor},
      {"zed", "Zed", {"zed"}, {"/Applications/Zed.app/Contents/MacOS/cli"}, K::cli, C::editor},
      {"webstorm", "WebStorm", {"webstorm", "webstorm64"}, {"/Applications/WebStorm.app/Contents/MacOS/webstorm"}, K::cli, C::editor},
      {"trae", "Trae", {"trae"}, {"/Applications/Trae.app/Contents/Resources/app/bin/trae"}, K::cli, C::editor},
      {"macos-terminal", "Terminal", {}, {"/System/Applications/Utilities/Terminal.app"}, K::open_app, C::terminal},
      {"iterm2", "iTerm2", {}, {"/Applications/iTerm.app"}, K::open_app, C::terminal},
      {"warp", "Warp", {}, {"/Applications/Warp.app"}, K::open_app, C::terminal},
      {"ghostty", "Ghostty", {}, {"/Applications/Ghostty.app"}, K::open_app, C::terminal},
      {"wezterm", "WezTerm", {"wezterm"}, {"/Applications/WezTerm.app/Contents/MacOS/wezterm"}, K::wez_term_start, C::terminal},
      {"alacritty", "Alacritty", {"alacritty"}, {"/Applications/Alacritty.app/Contents/MacOS/alacritty"}, K::alacritty_working_dir, C::terminal},
      {"antigravity", "Antigravity", {"antigravity"}, {"/Applications/Antigravity.app/Contents/Resources/app/bin/antigravity"}, K::cli, C::ai_tool},
      {"codex-app", "Codex App", {}, {"/Applications/Codex.app"}, K::open_app, C::ai_tool},
      {"codex-cli", "Codex CLI", {"codex"}, {}, K::terminal_command, C::ai_tool},
      {"claude-code", "Claude Code", {"claude"}, {}, K::terminal_command, C::ai_tool},
      {"gemini-cli", "Gemini CLI", {"gemini"}, {}, K::terminal_command, C::ai_tool},
      {"opencode", "OpenCode", {"opencode"}, {}, K::terminal_command, C::ai_tool},
      {"pi", "Pi", {"pi"}, {}, K::terminal_command, C::ai_tool},
      {"deepseek-harness", "DeepSeek Harness", {"dsh"}, {}, K::terminal_command, C::ai_tool},
  };
  return rows;
}
#else
// The same rows with the names and install places these tools have on Linux
// (distribution packages, Snap and Flatpak exports). Terminals without a
// Linux build are kept so the table and its order stay the same everywhere.
const std::vector<KnownTool>& table() {
  // iterm2 and codex-app have neither names nor places here, so detection passes over them. The
  // macos-terminal row takes the first of its names that PATH has, starting with
  // x-terminal-emulator.
  static const std::vector<KnownTool> rows = {
      {"vscode", "VS Code", {"code"}, {"/usr/share/code/bin/code", "/snap/bin/code", "/var/lib/flatpak/exports/bin/com.visualstudio.code"}, K::cli, C::editor},
      {"vscode-insiders", "VS Code Insiders", {"code-insiders"}, {"/usr/share/code-insiders/bin/code-insiders", "/snap/bin/code-insiders"}, K::cli, C::editor},
      {"cursor", "Cursor", {"cursor"}, {"/usr/share/cursor/bin/cursor", "/opt/Cursor/cursor"}, K::cli, C::editor},
      {"windsurf", "Windsurf", {"windsurf"}, {"/usr/share/windsurf/bin/windsurf"}, K::cli, C::editor},
      {"zed", "Zed", {"zed", "zeditor"}, {"/var/lib/flatpak/exports/bin/dev.zed.Zed"}, K::cli, C::editor},
      {"webstorm", "WebStorm", {"webstorm", "webstorm64"}, {"/snap/bin/webstorm", "/opt/webstorm/bin/webstorm"}, K::cli, C::editor},
      {"trae", "Trae", {"trae"}, {"/usr/share/trae/bin/trae"}, K::cli, C::editor},
      {"macos-terminal", "Terminal", {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"}, {}, K::open_app, C::terminal},
      {"iterm2", "iTerm2", {}, {}, K::open_app, C::terminal},
      {"warp", "Warp", {"warp-terminal"}, {"/opt/warpdotdev/warp-terminal/warp"}, K::open_app, C::terminal},
      {"ghostty", "Ghostty", {"ghostty"}, {}, K::open_app, C::terminal},
      {"wezterm", "WezTerm", {"wezterm"}, {"/var/lib/flatpak/exports/bin/org.wezfurlong.wezterm"}, K::wez_term_start, C::terminal},
      {"alacritty", "Alacritty", {"alacritty"}, {}, K::alacritty_working_dir, C::terminal},
      {"antigravity", "Antigravity", {"antigravity"}, {"/usr/share/antigravity/bin/antigravity"}, K::cli, C::ai_tool},
      {"codex-app", "Codex App", {}, {}, K::open_app, C::ai_tool},
      {"codex-cli", "Codex CLI", {"codex"}, {}, K::terminal_command, C::ai_tool},
      {"claude-code", "Claude Code", {"claude"}, {}, K::terminal_command, C::ai_tool},
      {"gemini-cli", "Gemini CLI", {"gemini"}, {}, K::terminal_command, C::ai_tool},
      {"opencode", "OpenCode", {"opencode"}, {}, K::terminal_command, C::ai_tool},
      {"pi", "Pi", {"pi"}, {}, K::terminal_command, C::ai_tool},
      {"deepseek-harness", "DeepSeek Harness", {"dsh"}, {}, K::terminal_command, C::ai_tool},
  };
  return rows;
}
#endif

// Tests the colon-separated entries from left to right and returns the first match. For the name
// "code" and the value "/a::/b" the candidates are /a/code, then code in the current directory,
// then /b/code.
std::optional<std::string> find_on_path(std::string_view name, const std::optional<std::string>& path_value) {
  if (!path_value) return std::nullopt;
  std::string_view rest = *path_value;
  while (true) {
    auto colon = rest.find(':');
    // When no colon is left, find gives npos and substr takes all of the rest, so the last entry
    // is still tested before the loop returns. An empty value counts as one empty entry.
    std::string_view dir = rest.substr(0, colon);
    // An empty entry names the current directory, as a shell reads PATH.
    fs::path candidate = dir.empty() ? fs::path(name) : fs::path(dir) / name;
    // With the error code, a directory that can't be read counts as not found and the search goes
    // on, where the other overload would throw.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::span<const KnownTool> known_tools() { return table(); }

std::vector<DetectedTool> detect_tools(std::span<const KnownTool> rows, const std::optional<std::string>& path_value) {
  std::vector<DetectedTool> found;
  for (const auto& row : rows) {
    std::optional<std::string> path;
    // The first name is looked for in every PATH entry before the second is tried: for zed and
    // zeditor, a zed in the last directory wins over a zeditor in the first.
    for (auto name : row.cli_names) {
      path = find_on_path(name, path_value);
      if (path) break;
    }
    if (!path) {
      for (auto app : row.app_paths) {
        std::error_code ec;
        // A macOS .app bundle is a directory, so existence is enough here, while the PATH search
        // asks for a regular file.
        if (fs::exists(fs::path(app), ec)) {
          path = std::string(app);
          break;
        }
      }
    }
    // The row's views are copied into strings, so the result doesn't depend on how long the rows
    // or their text live.
    if (path) found.push_back({std::move(*path), std::string(row.id), std::string(row.label), row.category, row.launch_kind});
  }
  return found;
}

std::vector<DetectedTool> detect_tools_blocking_task() {
  const char* path = std::getenv("PATH");
  // A string can't be built from a null pointer, so an unset PATH becomes an empty optional and
  // only the app paths can match.
  return detect_tools(known_tools(), path ? std::optional<std::string>(path) : std::nullopt);
}

// Nothing can be escaped inside POSIX single quotes, so each quote in the text closes the string,
// adds an escaped quote and opens the string again: it's becomes 'it'\''s'. Empty text gives '',
// which the shell still takes as one argument.
std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Quotes in two layers, the shell's first and AppleScript's around it. The directory /tmp/it's is
// '/tmp/it'\''s' in the shell line and '/tmp/it'\\''s' in the script, where AppleScript turns the
// doubled backslash back into one. The && keeps the tool from starting in another directory when
// cd fails.
std::string terminal_script(const fs::path& tool, const fs::path& dir) {
  std::string line = "cd " + shell_single_quote(dir.string()) + " && " + shell_single_quote(tool.string());
  std::string literal;
  for (char c : line) {
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return "tell application \"Terminal\" to do script \"" + literal + "\"\ntell application \"Terminal\" to activate";
}

process::Command tool_launch_command(const DetectedTool& tool, const fs::path& project_dir) {
  const std::string d = project_dir.string();
  process::Command cmd;
  switch (tool.launch_kind) {
    case ToolLaunchKind::cli:
      cmd = process::Command(tool.path, {d});
      break;
    case ToolLaunchKind::wez_term_start:
      cmd = process::Command(tool.path, {"start", "--cwd", d});
      break;
    case ToolLaunchKind::alacritty_working_dir:
      cmd = process::Command(tool.path, {"--working-directory", d});
      break;
    case ToolLaunchKind::open_app:
#if defined(__APPLE__)
      cmd = process::Command("open", {"-a", tool.path, d});
#else
      // Without an argument, the application learns of the project only through the working
      // directory set after the switch.
      cmd = process::Command(tool.path);
#endif
      break;
    case ToolLaunchKind::terminal_command:
#if defined(__APPLE__)
      // Terminal runs the script in a shell of its own, which doesn't inherit osascript's working
      // directory; the script therefore carries its own cd.
      cmd = process::Command("osascript", {"-e", terminal_script(tool.path, project_dir)});
#else
      // Debian's terminal alternative must take "-e" followed by the program and its arguments.
      cmd = process::Command("x-terminal-emulator", {"-e", tool.path});
#endif
      break;
  }
  // These settings must follow the switch, because each case replaces cmd as a whole and would
  // discard them.
  cmd.cwd = project_dir;
  cmd.in = process::Stdio::null;
  cmd.out = process::Stdio::null;
  cmd.err = process::Stdio::null;
  return cmd;
}

std::string tool_launch_failure_message(const DetectedTool& tool) {
  switch (tool.launch_kind) {
    case ToolLaunchKind::cli:
      return fmt::format("Failed to launch {} ({})", tool.label, tool.path);
    case ToolLaunchKind::terminal_command:
      return fmt::format("Failed to launch {} in Terminal.app", tool.label);
    // Covers wez_term_start, alacritty_working_dir and open_app, whose message gives the label
    // alone.
    default:
      return fmt::format("Failed to launch {}", tool.label);
  }
}

}  // namespace kivo::gui
