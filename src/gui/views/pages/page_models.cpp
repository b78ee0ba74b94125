/*
 * Turns app state into the texts, colours, icons and rows that the pages display. The functions
 * build no widgets and keep no state between calls; they take the data and mostly a locale, and
 * return plain values that a view copies into its widgets. Absent optionals become a dash, a
 * fallback text or an empty result, so callers need not test for them first. Two helpers write
 * through their arguments instead: the tool grouping moves a cursor, and the node tree flattening
 * appends to a list.
 */
#include "gui/views/pages/page_models.hpp"

#include <array>

#include <fmt/format.h>

#include "gui/views/pages/page_texts.hpp"
#include "service/util/text.hpp"

namespace kivo::gui::pages {

namespace t = texts::pages;

// ---- Development page ----

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// A window title in the index wins, even an empty one. Otherwise the directory's last name is
// used: "/a/b/" gives "b". The root "/" has no name in either step, so its whole path is shown.
std::string project_title(const ProjectIndexSummary* index, const std::filesystem::path& dir) {
  if (index && index->window_title) return *index->window_title;
  // "/a/b/" has the empty last component; its name is the one before.
  std::filesystem::path name = dir.filename();
  if (name.empty()) name = dir.parent_path().filename();
  if (name.empty()) return display_path(dir);
  return utf8_lossy(name.native());
}

// The name takes precedence over the title; with neither, the result is empty just as for a
// missing framework.
std::optional<std::string> framework_value(const std::optional<FrameworkSummary>& framework) {
  if (!framework) return std::nullopt;
  if (framework->name) return *framework->name;
  if (framework->title) return *framework->title;
  return std::nullopt;
}

// No report gives a neutral dash, which is distinct from a report without findings. The three
// arguments fill the translated text in this order, so each translation has to expect them that
// way.
StatusLine multi_res_status(const std::optional<MultiResReport>& report, Locale locale) {
  if (!report) return {Slot::secondary_text, "-"};
  if (!report->has_findings()) return {Slot::success, std::string(tr(t::check_passed, locale))};
  return {Slot::warning, tr_format(t::multi_res_issues, locale, report->variants_while_off,
                                   report->untried_scales.size(), report->variants_without_base.size())};
}

// A running session wins over the mode, so the button offers to stop whichever kind of run is
// chosen.
RunLook run_look(bool session_running, RunMode mode, Locale locale) {
  if (session_running) return {std::string(tr(t::stop_run, locale)), Icon::square, true};
  if (mode == RunMode::browser) return {std::string(tr(t::browser_run, locale)), Icon::play, false};
  return {std::string(tr(t::desktop_run, locale)), Icon::play, false};
}

// ---- tool launcher ----

const DetectedTool* effective_tool(std::span<const DetectedTool> tools, const std::optional<std::string>& selected) {
  // A selected id that is no longer among the detected tools falls through to the first tool. The
  // returned pointer refers into the caller's span, so it is valid only as long as that storage
  // is.
  if (selected) {
    for (const DetectedTool& tool : tools) {
      if (tool.id == *selected) return &tool;
    }
  }
  return tools.empty() ? nullptr : &tools.front();
}

std::string tool_launcher_label(std::span<const DetectedTool> tools, const std::optional<std::string>& selected,
                                Locale locale) {
  const DetectedTool* tool = effective_tool(tools, selected);
  if (!tool) return std::string(tr(t::no_tool, locale));
  return tr_format(t::open_in, locale, tool->label);
}

Icon tool_icon(const DetectedTool* tool) {
  if (!tool) return Icon::code;
  switch (tool->category) {
    case ToolCategory::terminal: return Icon::terminal;
    case ToolCategory::ai_tool: return Icon::sparkles;
    case ToolCategory::editor: break;
  }
  return Icon::code;
}

namespace {
struct CategoryCaption {
  ToolCategory category;
  Text caption;
};
// The order here is the order of the groups in the menu. A tool whose category has no entry would
// appear in no group.
constexpr std::array<CategoryCaption, 3> k_categories{{
    {ToolCategory::editor, t::editors},
    {ToolCategory::terminal, t::terminals},
    {ToolCategory::ai_tool, t::ai_tools},
}};
}  // namespace

// Returns the next non-empty group and leaves *next after its category, so repeated calls walk the
// table once; start with 0. Empty categories are skipped, and nullopt means the table is used up.
// For a terminal at index 0 and an editor at index 1, the first call returns the editors, the
// second the terminals and the third nothing.
std::optional<ToolGroup> group_detected_tools_by_category(std::span<const DetectedTool> tools, std::size_t* next,
                                                          Locale locale) {
  while (*next < k_categories.size()) {
    const CategoryCaption& entry = k_categories[(*next)++];
    ToolGroup group{std::string(tr(entry.caption, locale)), {}};
    for (std::size_t i = 0; i < tools.size(); ++i) {
      // The index in the full list is stored with the tool, since the position inside a group
      // differs from it.
      if (tools[i].category == entry.category) group.tools.emplace_back(i, tools[i]);
    }
    if (!group.tools.empty()) return group;
  }
  return std::nullopt;
}

std::vector<ToolGroup> tool_groups(std::span<const DetectedTool> tools, Locale locale) {
  std::vector<ToolGroup> groups;
  std::size_t next = 0;
  while (auto group = group_detected_tools_by_category(tools, &next, locale)) groups.push_back(std::move(*group));
  return groups;
}

// ---- Environment card ----

NodeRow node_row(const std::optional<NodeInfo>& node, Locale locale) {
  if (!node) return {{Slot::destructive, std::string(tr(t::not_found, locale))}, "-"};
  std::string_view version = node->version;
  // Drops one leading "v", so "v20.1.0" is shown as "20.1.0"; an empty version is left alone, as
  // front() needs a character.
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  const Text& source = node->source == NodeSource::managed ? t::node_managed : t::node_system;
  return {{Slot::success, fmt::format("{} · {}", version, tr(source, locale))}, display_path(node->path)};
}

std::string package_manager_label(const std::optional<PackageManager>& manager) {
  if (!manager) return "-";
  switch (*manager) {
    case PackageManager::yarn: return "Yarn";
    case PackageManager::pnpm: return "pnpm";
    case PackageManager::npm: return "npm";
  }
  // Reached only for a value outside the listed enumerators.
  return "-";
}

StatusLine jiti_status(const std::optional<std::filesystem::path>& jiti_dir, Locale locale) {
  if (jiti_dir) return {Slot::success, std::string(tr(t::found, locale))};
  return {Slot::warning, std::string(tr(t::not_found, locale))};
}

// Both flags are set while starting and neither when stopped; a running server shows its port in
// place of a translated state.
DevServerRow dev_server_row(const DevServerStatus& status, Locale locale) {
  switch (status.state) {
    case DevServerStatus::State::starting:
      return {{Slot::warning, std::string(tr(t::dev_starting, locale))}, true, true};
    case DevServerStatus::State::running:
      return {{Slot::success, fmt::format("localhost:{}", status.port)}, false, true};
    case DevServerStatus::State::stopped: break;
  }
  return {{Slot::secondary_text, std::string(tr(t::dev_stopped, locale))}, false, false};
}

bool offers_node_uninstall(const std::optional<NodeInfo>& node) {
  return node && node->source == NodeSource::managed;
}

// ---- Engine page ----

std::vector<EngineVersionRow> engine_version_rows(const EngineMeta& meta) {
  std::vector<EngineVersionRow> rows;
  rows.reserve(meta.downloads.size());
  for (const auto& [version, download] : meta.downloads) {
    // Without an active version no row is marked; the check before the comparison also guards the
    // access to meta.active.
    EngineVersionRow row{version, download.channel, {}, meta.active && meta.active->version == version};
    for (const auto& entry : download.platforms) row.platforms.push_back(entry.first);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> active_platforms(const EngineMeta& meta) {
  std::vector<std::string> platforms;
  if (!meta.active) return platforms;
  auto found = meta.downloads.find(meta.active->version);
  // The active version may have no entry among the downloads; the list is then empty instead of an
  // error.
  if (found == meta.downloads.end()) return platforms;
  for (const auto& entry : found->second.platforms) platforms.push_back(entry.first);
  return platforms;
}

// Channel "beta" with platforms "a" and "b" gives "beta · a、b".
std::string engine_version_detail(const EngineVersionRow& row) {
  return fmt::format("{} · {}", row.channel, fmt::join(row.platforms, "、"));
}

// ---- Debug page ----

DebugStatusLook debug_status_look(const DebugStatus& status, Locale locale) {
  // Built once up front because every state uses it; a single return runs, so the text is moved
  // just once.
  std::string text = debug_status_text(status, locale);
  switch (status.state) {
    case DebugStatus::State::listening: return {{Slot::warning, std::move(text)}, true};
    case DebugStatus::State::connected: return {{Slot::info, std::move(text)}, false};
    case DebugStatus::State::ready: return {{Slot::success, std::move(text)}, false};
    case DebugStatus::State::stopped: break;
  }
  return {{Slot::secondary_text, std::move(text)}, false};
}

std::string_view debug_mode_label(DebugSessionMode mode, Locale locale) {
  switch (mode) {
    case DebugSessionMode::web: return tr(t::mode_web, locale);
    case DebugSessionMode::attach: return tr(t::mode_attach, locale);
    case DebugSessionMode::native: break;
  }
  return tr(t::mode_native, locale);
}

// The engine endpoint wins over the page address when both are set.
std::optional<std::string> debug_endpoint_text(const DebugState& debug) {
  if (debug.endpoint_url) return fmt::format("KIVO_ENGINE_DEBUG_WS={}", *debug.endpoint_url);
  if (debug.page_url) return *debug.page_url;
  return std::nullopt;
}

// Appends rows in depth-first order, each parent before its children, without clearing the list
// first. A collapsed node still gets its own row, but its subtree is skipped. Callers start at the
// depth of the root, and each level of children adds one.
void flatten_node_tree_rows(const EngineNode& node, std::size_t depth, const std::set<std::uint32_t>& collapsed,
                            std::vector<NodeTreeRow>& rows) {
  const bool is_collapsed = collapsed.contains(node.id);
  rows.push_back({node.type, node.label, depth, node.id, node.visible, !node.children.empty(), is_collapsed});
  if (is_collapsed) return;
  for (const EngineNode& child : node.children) flatten_node_tree_rows(child, depth + 1, collapsed, rows);
}

std::string node_tree_row_text(const NodeTreeRow& row) {
  // A leaf gets two spaces in place of the arrow and its space. A collapsed, hidden node 7 of type
  // "Sprite" labelled "hero" reads: ▸ #7 Sprite "hero" (hidden).
  std::string_view expander = !row.has_children ? "  " : row.collapsed ? "▸ " : "▾ ";
  std::string label = row.label.empty() ? std::string() : fmt::format(" \"{}\"", row.label);
  return fmt::format("{}#{} {}{}{}", expander, row.id, row.type_name, label, row.visible ? "" : " (hidden)");
}

// Depth 0 gives 6 and depth 2 gives 6 + 14 * 2 = 34.
int node_tree_row_indent(const NodeTreeRow& row) { return 6 + 14 * static_cast<int>(row.depth); }

namespace {
// Changes ASCII letters only and ignores the C locale, so bytes of multi-byte UTF-8 characters
// pass through untouched.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// "ALL" must be written in capitals to match everything; other filters ignore ASCII case, so
// "warn" matches "WARN". The size check keeps the loop's index inside both strings.
bool log_level_matches(std::string_view level, std::string_view filter) {
  if (filter == "ALL") return true;
  if (level.size() != filter.size()) return false;
  for (std::size_t i = 0; i < level.size(); ++i) {
    if (ascii_lower(level[i]) != ascii_lower(filter[i])) return false;
  }
  return true;
}

std::string format_debug_log_line(const EngineLogEntry& entry) {
  std::string level = entry.level;
  for (char& c : level) c = ascii_upper(c);
  return fmt::format("[{}] {}: {}", level, entry.target, entry.message);
}

// Walks from the back of the deque, so the last entry comes first in the result. The cap counts
// matching lines, not scanned entries: with a cap of 2, the two last matches are returned however
// many others lie between them. A cap of 0 gives an empty list.
std::vector<std::string> debug_log_lines(const std::deque<EngineLogEntry>& logs, std::string_view filter,
                                         std::size_t cap) {
  std::vector<std::string> lines;
  for (auto it = logs.rbegin(); it != logs.rend() && lines.size() < cap; ++it) {
    if (log_level_matches(it->level, filter)) lines.push_back(format_debug_log_line(*it));
  }
  return lines;
}

std::string log_level_button_label(std::string_view level, Locale locale) {
  if (level == "ALL") return std::string(tr(t::level_all, locale));
  return std::string(level);
}

// ---- Package page ----

std::string desktop_platform_label(std::string_view id) {
  for (const DesktopPlatform& platform : k_desktop_platforms) {
    if (platform.id == id) return std::string(platform.label);
  }
  // An unknown id is shown as it is, so the field does not go blank.
  return std::string(id);
}

// The views point to string literals, so they stay valid after the call. An unknown key gets the
// plain "Android".
std::string_view android_format_label(bool english, std::string_view key) {
  if (key == "debug-apk") return english ? "Debug APK" : "调试 APK (debug-apk)";
  if (key == "release-apk") return english ? "Release APK" : "发布 APK (release-apk)";
  if (key == "release-aab") return english ? "Release AAB" : "发布 AAB (release-aab)";
  if (key == "android-project") return english ? "Android Project" : "Android 工程";
  return "Android";
}

// Debug builds and the project export need no password; neither does another target, whatever
// format is still selected.
bool pack_needs_password(PackTarget target, std::string_view android_format) {
  return target == PackTarget::android && (android_format == "release-apk" || android_format == "release-aab");
}

// Lists rows in the same relative order as k_row_order on the page. For Android, "release-apk"
// gives five rows with the password second, and "debug-apk" gives four without it.
std::vector<PackRow> pack_rows(PackTarget target, std::string_view android_format) {
  switch (target) {
    case PackTarget::desktop:
      return {PackRow::platform, PackRow::zip_archive, PackRow::video_decoder, PackRow::output_directory};
    case PackTarget::web: return {PackRow::zip_archive, PackRow::output_directory};
    case PackTarget::android: {
      std::vector<PackRow> rows{PackRow::format};
      if (pack_needs_password(target, android_format)) rows.push_back(PackRow::signing_password);
      rows.insert(rows.end(), {PackRow::android_configuration, PackRow::video_decoder, PackRow::output_directory});
      return rows;
    }
    case PackTarget::framework: break;
  }
  return {PackRow::output_format, PackRow::output_directory};
}

// Falls back to naming the file and section when there are no settings or no application id.
std::string android_config_subtitle(const std::optional<ProjectSettingsSummary>& settings) {
  if (settings && settings->android_application_id) return *settings->android_application_id;
  return "kivo.json · android";
}

}  // namespace kivo::gui::pages
