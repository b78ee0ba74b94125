#pragma once

// What the four workspace pages show, computed from the state without any widget: titles,
// labels, status rows, the tool groups, the flattened node tree and the engine log selection.
// The page widgets only copy these values into their controls.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/debug_state.hpp"
#include "gui/app/enums.hpp"
#include "gui/app/environment_probe.hpp"
#include "gui/app/known_tools.hpp"
#include "gui/base/texts.hpp"
#include "gui/theme.hpp"
#include "gui/ui/assets.hpp"
#include "service/engine/store.hpp"
#include "service/project/multires.hpp"
#include "service/project/project_files.hpp"

namespace kivo::gui::pages {

// A dot colour and the text beside it.
struct StatusLine {
  Slot dot;
  std::string text;
  bool operator==(const StatusLine&) const = default;
};

// ---- Development page ----

// The header title: the window title of index.json when it has one, else the folder's name
// (invalid UTF-8 replaced by U+FFFD), else the whole directory.
std::string project_title(const ProjectIndexSummary* index, const std::filesystem::path& dir);
// A path as the window writes it (UTF-8, invalid sequences replaced by U+FFFD).
std::string display_path(const std::filesystem::path& path);
// The Framework row's value: the name, else the title; absent hides the row.
std::optional<std::string> framework_value(const std::optional<FrameworkSummary>& framework);
// The Multi-Res Assets card's status.
StatusLine multi_res_status(const std::optional<MultiResReport>& report, Locale locale);

// The Run split button's main part.
struct RunLook {
  std::string label;
  Icon icon;
  bool destructive;  // the session-running look
  bool operator==(const RunLook&) const = default;
};
RunLook run_look(bool session_running, RunMode mode, Locale locale);

// ---- tool launcher ----

// The tool the launcher opens: the selected one while it is detected, else the first one.
const DetectedTool* effective_tool(std::span<const DetectedTool> tools, const std::optional<std::string>& selected);
// The main button's label ("Open in {}" or "No Tool Detected").
std::string tool_launcher_label(std::span<const DetectedTool> tools, const std::optional<std::string>& selected,
                                Locale locale);
// The main button's icon for the effective tool (code when none).
Icon tool_icon(const DetectedTool* tool);

// One section of the tool menu: a caption and the tools of one category with their positions.
struct ToolGroup {
  std::string caption;
  std::vector<std::pair<std::size_t, DetectedTool>> tools;
  bool operator==(const ToolGroup&) const = default;
};
// The next non-empty group from category position `*next` on (Editors, Terminals, AI Tools);
// advances `*next` past it. Absent once the categories are exhausted.
std::optional<ToolGroup> group_detected_tools_by_category(std::span<const DetectedTool> tools, std::size_t* next,
                                                          Locale locale);
// Every non-empty group in order.
std::vector<ToolGroup> tool_groups(std::span<const DetectedTool> tools, Locale locale);

// ---- Environment card ----

// The Node.js row's dot, status text and path line.
struct NodeRow {
  StatusLine status;
  std::string path;
  bool operator==(const NodeRow&) const = default;
};
NodeRow node_row(const std::optional<NodeInfo>& node, Locale locale);
// "Yarn", "pnpm", "npm" or "-".
std::string package_manager_label(const std::optional<PackageManager>& manager);
// The jiti row's status.
StatusLine jiti_status(const std::optional<std::filesystem::path>& jiti_dir, Locale locale);
// The dev-server row: the dot (pulsing while starting), the text and whether Stop is offered.
struct DevServerRow {
  StatusLine status;
  bool pulsing;
  bool stop;
  bool operator==(const DevServerRow&) const = default;
};
DevServerRow dev_server_row(const DevServerStatus& status, Locale locale);
// Uninstall is offered exactly for a managed Node.js in use.
bool offers_node_uninstall(const std::optional<NodeInfo>& node);

// ---- Engine page ----

struct EngineVersionRow {
  std::string version;
  std::string channel;
  std::vector<std::string> platforms;  // map order
  bool is_current = false;
  bool operator==(const EngineVersionRow&) const = default;
};
// One row per downloaded version in the store's (byte) order.
std::vector<EngineVersionRow> engine_version_rows(const EngineMeta& meta);
// The platforms of the active version's store entry (empty without one).
std::vector<std::string> active_platforms(const EngineMeta& meta);
// "{channel} · {platforms joined by 、}".
std::string engine_version_detail(const EngineVersionRow& row);

// ---- Debug page ----

// The status dot's colour and whether it pulses, and its text.
struct DebugStatusLook {
  StatusLine status;
  bool pulsing;
  bool operator==(const DebugStatusLook&) const = default;
};
DebugStatusLook debug_status_look(const DebugStatus& status, Locale locale);
// The label of a session mode.
std::string_view debug_mode_label(DebugSessionMode mode, Locale locale);
// "KIVO_ENGINE_DEBUG_WS={}" for an attach session, the page URL for a web one, else none.
std::optional<std::string> debug_endpoint_text(const DebugState& debug);

// One listed node of the tree.
struct NodeTreeRow {
  std::string type_name;
  std::string label;
  std::size_t depth = 0;
  std::uint32_t id = 0;
  bool visible = true;
  bool has_children = false;
  bool collapsed = false;
  bool operator==(const NodeTreeRow&) const = default;
};
// Append `node` and its listed descendants (parents first; nothing below a collapsed node).
void flatten_node_tree_rows(const EngineNode& node, std::size_t depth, const std::set<std::uint32_t>& collapsed,
                            std::vector<NodeTreeRow>& rows);
// "▾ #12 Sprite \"bg\"" and " (hidden)" for an invisible node.
std::string node_tree_row_text(const NodeTreeRow& row);
// The row's left padding: 6 + 14 per level.
int node_tree_row_indent(const NodeTreeRow& row);

// The log filter levels in button order.
inline constexpr std::string_view k_log_levels[] = {"ALL", "ERROR", "WARN", "INFO", "DEBUG"};
inline constexpr std::size_t k_log_line_cap = 200;
// True when `level` passes `filter`: "ALL" passes everything, else equal length and ASCII
// case-insensitively equal.
bool log_level_matches(std::string_view level, std::string_view filter);
// The lines of the newest entries passing `filter`, newest first, at most `cap`.
std::vector<std::string> debug_log_lines(const std::deque<EngineLogEntry>& logs, std::string_view filter,
                                         std::size_t cap = k_log_line_cap);
// "[LEVEL] target: message" with the level's ASCII letters in capitals.
std::string format_debug_log_line(const EngineLogEntry& entry);
// The label of a level filter button ("ALL" reads "全部" in Chinese).
std::string log_level_button_label(std::string_view level, Locale locale);

// ---- Package page ----

struct DesktopPlatform {
  std::string_view id;
  std::string_view label;
};
inline constexpr DesktopPlatform k_desktop_platforms[] = {
    {"windows-amd64", "Windows x64"}, {"linux-amd64", "Linux x64"},     {"linux-aarch64", "Linux ARM64"},
    {"macos-amd64", "macOS Intel"},   {"macos-aarch64", "macOS Apple Silicon"},
};
inline constexpr std::string_view k_android_formats[] = {"debug-apk", "release-apk", "release-aab",
                                                         "android-project"};
// The label of a desktop platform id, or the id itself when it is not offered.
std::string desktop_platform_label(std::string_view id);
// The label of an Android format key ("Android" for an unknown key).
std::string_view android_format_label(bool english, std::string_view key);
// The signing password is asked for the release Android formats only.
bool pack_needs_password(PackTarget target, std::string_view android_format);

// The option rows of a target, in order.
enum class PackRow : std::uint8_t {
  platform, format, signing_password, android_configuration, zip_archive, video_decoder, output_format,
  output_directory,
};
std::vector<PackRow> pack_rows(PackTarget target, std::string_view android_format);
// The Android Configuration subtitle: the application id, else "kivo.json · android".
std::string android_config_subtitle(const std::optional<ProjectSettingsSummary>& settings);

}  // namespace kivo::gui::pages
