/*
 * Checks the functions that turn app data into what the pages show: titles, status lines, labels,
 * row lists and log text. They are called directly with plain values, so no window or event loop
 * is needed. Most tests are tables in which a case holds the inputs and the wanted result, and a
 * loop calls the function on each one; many loops also print a piece of the case to tell which one
 * failed. Wanted texts are spelled out in English and Chinese, so a change of wording has to be
 * made here too.
 */
#include "gui/views/pages/page_models.hpp"

#include <gtest/gtest.h>

namespace kivo::gui::pages {
namespace {

constexpr Locale en = Locale::en_us;
constexpr Locale zh = Locale::zh_cn;

// A window title wins whenever it is present, even when it is empty. Only an unset title or a null
// index falls back to the last part of the directory.
TEST(PageModels, ProjectTitle) {
  ProjectIndexSummary titled;
  titled.window_title = "My Game";
  ProjectIndexSummary empty_title;
  empty_title.window_title = "";
  ProjectIndexSummary untitled;
  // The directory cases cover the odd paths: "/work/game/" ends in an empty file name but must
  // still give "game", and "/" has no name at all and gives itself. The byte 0xff is not valid
  // UTF-8 and becomes the replacement character EF BF BD. Those literals are split before "ame"
  // because a hex escape would otherwise take the "a" as another digit.
  struct Case {
    const ProjectIndexSummary* index;
    std::filesystem::path dir;
    std::string want;
  } cases[] = {
      {&titled, "/work/game", "My Game"},
      {&empty_title, "/work/game", ""},
      {&untitled, "/work/game", "game"},
      {nullptr, "/work/game", "game"},
      {nullptr, "/work/game/", "game"},
      {nullptr, std::string("/work/g\xff" "ame"), "g\xEF\xBF\xBD" "ame"},
      {nullptr, "/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(project_title(c.index, c.dir), c.want) << c.dir;
}

TEST(PageModels, FrameworkValue) {
  EXPECT_EQ(framework_value(std::nullopt), std::nullopt);
  // A summary with neither name nor title counts the same as no summary; when both are set, the
  // name wins over the title.
  EXPECT_EQ(framework_value(FrameworkSummary{}), std::nullopt);
  EXPECT_EQ(framework_value(FrameworkSummary{.name = "n", .title = "t"}), "n");
  EXPECT_EQ(framework_value(FrameworkSummary{.title = "t"}), "t");
}

TEST(PageModels, MultiResStatus) {
  MultiResReport clean;
  MultiResReport unused_only;
  // This finding has no counter of its own in the message, so the wanted line is a warning with
  // all three counts at 0. The choice of warning must therefore not be made from the printed
  // numbers alone.
  unused_only.unmatched_declared_scales = {3.0};
  MultiResReport all;
  all.variants_while_off = 4;
  // The message counts entries of the lists: two untried scales give unused_scales=2 and one
  // variant without a base gives missing_base=1, while variants_while_off is printed as the number
  // it holds.
  all.untried_scales = {UntriedScale{1.5, {"a@1.5x.png"}}, UntriedScale{3, {"b@3x.png"}}};
  all.variants_without_base = {VariantWithoutBase{"c@2x.png", "c.png"}};
  struct Case {
    // No report and a report without findings differ: the first shows a neutral dash, the second a
    // passed check.
    std::optional<MultiResReport> report;
    Locale locale;
    StatusLine want;
  } cases[] = {
      {std::nullopt, en, {Slot::secondary_text, "-"}},
      {clean, en, {Slot::success, "Check passed"}},
      {clean, zh, {Slot::success, "检查通过"}},
      {unused_only, en, {Slot::warning, "Issues: off_unused=0, unused_scales=0, missing_base=0"}},
      {all, en, {Slot::warning, "Issues: off_unused=4, unused_scales=2, missing_base=1"}},
      {all, zh, {Slot::warning, "发现异常：未启用变体 4、未声明倍率 2、缺失基准图 1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(multi_res_status(c.report, c.locale), c.want) << c.want.text;
}

TEST(PageModels, RunLook) {
  // A running session overrides the mode: browser and desktop both turn into the stop label with
  // the square icon, and the last flag is set for just those cases.
  struct Case {
    bool session;
    RunMode mode;
    Locale locale;
    RunLook want;
  } cases[] = {
      {false, RunMode::desktop, en, {"Desktop Run", Icon::play, false}},
      {false, RunMode::desktop, zh, {"桌面运行", Icon::play, false}},
      {false, RunMode::browser, en, {"Browser Run", Icon::play, false}},
      {false, RunMode::browser, zh, {"浏览器运行", Icon::play, false}},
      {true, RunMode::browser, en, {"Stop Run", Icon::square, true}},
      {true, RunMode::desktop, zh, {"停止运行", Icon::square, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(run_look(c.session, c.mode, c.locale), c.want) << c.want.label;
}

// The id also forms the path, so "code" becomes "/bin/code". It is copied in both places, while
// the label is moved because it is used once.
DetectedTool tool(std::string id, std::string label, ToolCategory category) {
  return DetectedTool{"/bin/" + id, id, std::move(label), category, ToolLaunchKind::cli};
}

TEST(PageModels, EffectiveToolAndLabel) {
  std::vector<DetectedTool> tools{tool("code", "VS Code", ToolCategory::editor),
                                  tool("wezterm", "WezTerm", ToolCategory::terminal),
                                  tool("claude", "Claude Code", ToolCategory::ai_tool)};
  // A list without an editor, for the case where the selected "code" is not among the detected
  // tools.
  std::vector<DetectedTool> terminals{tool("wezterm", "WezTerm", ToolCategory::terminal),
                                      tool("claude", "Claude Code", ToolCategory::ai_tool)};
  std::vector<DetectedTool> none;
  // A selected id counts only if the list holds it. With "gone" selected the full list falls back
  // to VS Code, and with "code" selected the terminal list falls back to WezTerm, so a stale
  // choice never leaves the button without a target while tools exist.
  struct Case {
    const std::vector<DetectedTool>* tools;
    std::optional<std::string> selected;
    Locale locale;
    std::string label;
    Icon icon;
  } cases[] = {
      {&tools, std::nullopt, en, "Open in VS Code", Icon::code},
      {&tools, "claude", en, "Open in Claude Code", Icon::sparkles},
      {&tools, "claude", zh, "用 Claude Code 打开", Icon::sparkles},
      {&tools, "gone", en, "Open in VS Code", Icon::code},
      {&terminals, "code", en, "Open in WezTerm", Icon::terminal},
      {&none, "code", en, "No Tool Detected", Icon::code},
      {&none, std::nullopt, zh, "未检测到可用工具", Icon::code},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_launcher_label(*c.tools, c.selected, c.locale), c.label);
    // The icon goes through effective_tool while the label takes the list itself, so checking both
    // keeps them in agreement. For an empty list the result of effective_tool must still be
    // something tool_icon accepts, and it gives the code icon.
    EXPECT_EQ(tool_icon(effective_tool(*c.tools, c.selected)), c.icon) << c.label;
  }
}

TEST(PageModels, ToolGroupsKeepCategoryOrderAndPositions) {
  // The input order is mixed on purpose: the groups must come out as editors, terminals, AI tools
  // whatever the order of detection.
  std::vector<DetectedTool> tools{tool("wezterm", "WezTerm", ToolCategory::terminal),
                                  tool("code", "VS Code", ToolCategory::editor),
                                  tool("claude", "Claude Code", ToolCategory::ai_tool),
                                  tool("zed", "Zed", ToolCategory::editor)};
  auto groups = tool_groups(tools, en);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].caption, "Editors");
  ASSERT_EQ(groups[0].tools.size(), 2u);
  // The number kept with a tool is its position in the input list, not in its group: code was at 1
  // and zed at 3. A caller can use it to index the original list.
  EXPECT_EQ(groups[0].tools[0].first, 1u);
  EXPECT_EQ(groups[0].tools[1].first, 3u);
  EXPECT_EQ(groups[1].caption, "Terminals");
  EXPECT_EQ(groups[1].tools[0].first, 0u);
  EXPECT_EQ(groups[2].caption, "AI Tools");
  EXPECT_EQ(tool_groups(tools, zh)[2].caption, "AI 工具");

  std::vector<DetectedTool> only_terminals{tool("wezterm", "WezTerm", ToolCategory::terminal)};
  // The cursor carries the progress between calls. The first call passes over the empty editor
  // category and returns the terminals; the second continues from there, finds no further group
  // and returns nothing.
  std::size_t next = 0;
  auto first = group_detected_tools_by_category(only_terminals, &next, zh);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->caption, "终端");
  EXPECT_FALSE(group_detected_tools_by_category(only_terminals, &next, zh));
  EXPECT_TRUE(tool_groups({}, en).empty());
}

TEST(PageModels, EnvironmentRows) {
  // Both nodes have the same version, so the source alone accounts for the different label and for
  // whether uninstalling is offered.
  NodeInfo system{"node", "v22.11.0", 22, NodeSource::system};
  NodeInfo managed{"/home/u/.kivo/node/v22.11.0/bin/node", "v22.11.0", 22, NodeSource::managed};
  EXPECT_EQ(node_row(std::nullopt, en), (NodeRow{{Slot::destructive, "Not found"}, "-"}));
  EXPECT_EQ(node_row(std::nullopt, zh), (NodeRow{{Slot::destructive, "未找到"}, "-"}));
  // The leading "v" of the version is dropped for display, and the path is shown as stored, even
  // when it is just a command name.
  EXPECT_EQ(node_row(system, en), (NodeRow{{Slot::success, "22.11.0 · System"}, "node"}));
  EXPECT_EQ(node_row(managed, zh), (NodeRow{{Slot::success, "22.11.0 · 托管"}, managed.path.string()}));
  // Only a managed Node may be uninstalled from here; a system one, or none, must not get the
  // button.
  EXPECT_FALSE(offers_node_uninstall(std::nullopt));
  EXPECT_FALSE(offers_node_uninstall(system));
  EXPECT_TRUE(offers_node_uninstall(managed));

  EXPECT_EQ(package_manager_label(std::nullopt), "-");
  EXPECT_EQ(package_manager_label(PackageManager::yarn), "Yarn");
  EXPECT_EQ(package_manager_label(PackageManager::pnpm), "pnpm");
  EXPECT_EQ(package_manager_label(PackageManager::npm), "npm");
  EXPECT_EQ(jiti_status(std::filesystem::path("/p/node_modules/jiti"), zh), (StatusLine{Slot::success, "已找到"}));
  // A missing jiti is a warning, whereas a missing Node above is destructive, although both read
  // "Not found".
  EXPECT_EQ(jiti_status(std::nullopt, en), (StatusLine{Slot::warning, "Not found"}));

  // The first flag is set only while starting; the second is set while starting and while running.
  // The port appears only in the running text, as in "localhost:5173".
  struct Case {
    DevServerStatus status;
    Locale locale;
    DevServerRow want;
  } cases[] = {
      {DevServerStatus::stopped(), en, {{Slot::secondary_text, "Stopped"}, false, false}},
      {DevServerStatus::stopped(), zh, {{Slot::secondary_text, "未运行"}, false, false}},
      {DevServerStatus::starting(), en, {{Slot::warning, "Starting..."}, true, true}},
      {DevServerStatus::starting(), zh, {{Slot::warning, "启动中…"}, true, true}},
      {DevServerStatus::running(5173), zh, {{Slot::success, "localhost:5173"}, false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(dev_server_row(c.status, c.locale), c.want) << c.want.status.text;
}

// Versions are sorted as text, not as numbers: "0.10.0" comes before "0.9.0" because "1" sorts
// before "9" at the first character that differs.
TEST(PageModels, EngineRowsInByteOrder) {
  EngineMeta meta;
  // The active channel differs from the channel of the download. The row must still be current and
  // must show "stable", so the match is by version and the shown channel comes from the store.
  meta.active = ActiveEngine{"0.9.0", "beta"};
  // The platforms are given out of order, and the rows and active_platforms must list them sorted.
  meta.downloads["0.9.0"] = DownloadedVersion{"stable", "", {{"web-universal", {}}, {"macos-amd64", {}}}};
  meta.downloads["0.10.0"] = DownloadedVersion{"stable", "", {}};
  auto rows = engine_version_rows(meta);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (EngineVersionRow{"0.10.0", "stable", {}, false}));
  EXPECT_EQ(rows[1], (EngineVersionRow{"0.9.0", "stable", {"macos-amd64", "web-universal"}, true}));
  // With no platforms the separator and its trailing space remain, so the text ends in "· ".
  EXPECT_EQ(engine_version_detail(rows[0]), "stable · ");
  EXPECT_EQ(engine_version_detail(rows[1]), "stable · macos-amd64、web-universal");
  EXPECT_EQ(active_platforms(meta), (std::vector<std::string>{"macos-amd64", "web-universal"}));

  meta.active = ActiveEngine{"1.0.0", "stable"};  // active but not in the store
  // An active version that was never downloaded has no platforms to report, and no row may be
  // marked as current.
  EXPECT_TRUE(active_platforms(meta).empty());
  for (const auto& row : engine_version_rows(meta)) EXPECT_FALSE(row.is_current);
  EXPECT_TRUE(active_platforms(EngineMeta{}).empty());
  EXPECT_TRUE(engine_version_rows(EngineMeta{}).empty());
}

TEST(PageModels, DebugStatusModeAndEndpoint) {
  using S = DebugStatus::State;
  // The port is part of the text only while listening, so the other states carry 0. The final flag
  // is likewise set only in the listening cases.
  struct Case {
    DebugStatus status;
    Locale locale;
    DebugStatusLook want;
  } cases[] = {
      {{S::stopped, 0}, en, {{Slot::secondary_text, "Stopped"}, false}},
      {{S::stopped, 0}, zh, {{Slot::secondary_text, "会话已断开"}, false}},
      {{S::listening, 6321}, en, {{Slot::warning, "Listening :6321"}, true}},
      {{S::listening, 6321}, zh, {{Slot::warning, "等待连接 :6321"}, true}},
      {{S::connected, 0}, zh, {{Slot::info, "已连接"}, false}},
      {{S::ready, 0}, en, {{Slot::success, "Ready"}, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_status_look(c.status, c.locale), c.want) << c.want.status.text;

  EXPECT_EQ(debug_mode_label(DebugSessionMode::native, zh), "桌面引擎");
  EXPECT_EQ(debug_mode_label(DebugSessionMode::web, en), "Web");
  EXPECT_EQ(debug_mode_label(DebugSessionMode::web, zh), "Web 引擎");
  EXPECT_EQ(debug_mode_label(DebugSessionMode::attach, zh), "附加外部进程");

  // Neither address is set at first, so there is no text to show.
  DebugState state;
  EXPECT_EQ(debug_endpoint_text(state), std::nullopt);
  state.page_url = "http://127.0.0.1:5173/?debug=6321";
  EXPECT_EQ(debug_endpoint_text(state), "http://127.0.0.1:5173/?debug=6321");
  // Cleared so that only one address is set at a time. A page URL is shown as it is, while an
  // endpoint is shown as an environment assignment.
  state.page_url.reset();
  state.endpoint_url = "ws://127.0.0.1:6321/";
  EXPECT_EQ(debug_endpoint_text(state), "KIVO_ENGINE_DEBUG_WS=ws://127.0.0.1:6321/");
}

// Node 1 has the children 2 and 4, and 2 has the child 3, so the ids follow the depth-first order.
// Node 3 is the hidden one, and 3 and 4 have empty labels. The nodes are built from the inside out
// because each list copies its finished children.
EngineNode sample_tree() {
  EngineNode grandchild{3, "Text", "", false, {}};
  EngineNode child{2, "Sprite", "bg", true, {grandchild}};
  EngineNode leaf{4, "Sprite", "", true, {}};
  return EngineNode{1, "Stage", "root", true, {child, leaf}};
}

TEST(PageModels, FlattenNodeTree) {
  std::vector<NodeTreeRow> rows;
  // The walk starts at depth 0 with nothing collapsed and puts a parent before its children.
  flatten_node_tree_rows(sample_tree(), 0, {}, rows);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::uint32_t> ids;
  std::vector<int> indents;
  for (const auto& row : rows) {
    ids.push_back(row.id);
    indents.push_back(node_tree_row_indent(row));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  // The indent is 6 plus 14 for each level: 6 for the root, 20 for nodes 2 and 4, and 34 for node
  // 3.
  EXPECT_EQ(indents, (std::vector<int>{6, 20, 34, 20}));

  // Collapsing 2 hides 3; collapsing 1 as well hides everything below it, and 4 (a leaf) may be collapsed.
  struct Case {
    std::set<std::uint32_t> collapsed;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {{2}, {1, 2, 4}},
      {{1, 2}, {1}},
      {{4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps the rows of one walk out of the next comparison.
    std::vector<NodeTreeRow> listed;
    flatten_node_tree_rows(sample_tree(), 0, c.collapsed, listed);
    std::vector<std::uint32_t> got;
    for (const auto& row : listed) got.push_back(row.id);
    EXPECT_EQ(got, c.ids);
  }
  std::vector<NodeTreeRow> collapsed_leaf;
  flatten_node_tree_rows(sample_tree(), 0, {4}, collapsed_leaf);
  // The row records the collapsed state even for a leaf, but its text keeps two spaces where a
  // parent has an arrow, since there is nothing to open.
  EXPECT_TRUE(collapsed_leaf[3].collapsed);
  EXPECT_EQ(node_tree_row_text(collapsed_leaf[3]), "  #4 Sprite");
}

TEST(PageModels, NodeTreeRowText) {
  // The arrow depends on the last two flags: a row with children shows ▾ when open and ▸ when
  // collapsed, and one without gets two spaces, so the "#" signs line up. An empty label leaves
  // out the quotes. The depth never shows in the text, as the Text row at depth 2 proves.
  struct Case {
    NodeTreeRow row;
    std::string want;
  } cases[] = {
      {{"Sprite", "bg", 1, 12, true, true, false}, "▾ #12 Sprite \"bg\""},
      {{"Sprite", "bg", 1, 12, true, true, true}, "▸ #12 Sprite \"bg\""},
      {{"Text", "", 2, 3, false, false, false}, "  #3 Text (hidden)"},
      {{"Layer", "ui", 0, 7, false, true, true}, "▸ #7 Layer \"ui\" (hidden)"},
  };
  for (const Case& c : cases) EXPECT_EQ(node_tree_row_text(c.row), c.want);
}

TEST(PageModels, LogLevelMatch) {
  // Letter case of the level does not matter, but the whole word must match: "warning" is not
  // WARN. The ALL filter lets everything through, even an empty level, while an empty level fails
  // any other filter tried here.
  struct Case {
    std::string_view level, filter;
    bool want;
  } cases[] = {
      {"warn", "WARN", true},     {"Warn", "WARN", true},   {"WARN", "WARN", true},  {"warning", "WARN", false},
      {"info", "WARN", false},    {"anything", "ALL", true}, {"", "ALL", true},       {"all", "all", true},
      {"Debug", "DEBUG", true},   {"", "INFO", false},
  };
  for (const Case& c : cases) EXPECT_EQ(log_level_matches(c.level, c.filter), c.want) << c.level << " " << c.filter;
}

TEST(PageModels, LogLinesNewestFirstFilteredAndCapped) {
  std::deque<EngineLogEntry> logs;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    // Marks i = 0, 13, ... up to 149 * 13 = 1937, which makes 150 warnings among 2000 entries. Odd
    // and even positions differ in letter case, so the filter has to ignore it.
    bool warn = i % 13 == 0 && i / 13 < 150;
    logs.push_back({i + 1, warn ? (i % 2 ? "Warn" : "warn") : "info", "engine", "m" + std::to_string(i + 1)});
  }
  auto warns = debug_log_lines(logs, "WARN");
  // All 150 must be found, down to the very first entry. Applying the cap of 200 before the filter
  // would look only at the newest 200 entries and lose most of them.
  ASSERT_EQ(warns.size(), 150u);
  // The newest warning is i = 1937, whose message number is one higher: m1938.
  EXPECT_EQ(warns.front(), fmt::format("[WARN] engine: m{}", 149 * 13 + 1));
  EXPECT_EQ(warns.back(), "[WARN] engine: m1");
  auto all = debug_log_lines(logs, "ALL");
  // Here the cap takes effect: of 2000 entries the newest 200 remain, from m2000 down to m1801.
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front(), "[INFO] engine: m2000");
  EXPECT_EQ(all.back(), "[INFO] engine: m1801");
  EXPECT_TRUE(debug_log_lines({}, "ALL").empty());

  EXPECT_EQ(format_debug_log_line({1, "Debug", "t", "m"}), "[DEBUG] t: m");
  // Only ASCII letters are raised, so the bytes of "ä" pass through unchanged and the text stays
  // valid UTF-8.
  EXPECT_EQ(format_debug_log_line({1, "wärn", "t", "m"}), "[WäRN] t: m");
  // Empty fields keep their brackets, colon and spaces, so the shape of a line does not depend on
  // its content.
  EXPECT_EQ(format_debug_log_line({1, "", "", ""}), "[] : ");
  // ALL is the button with a Chinese label; WARN keeps its name in both languages.
  EXPECT_EQ(log_level_button_label("ALL", zh), "全部");
  EXPECT_EQ(log_level_button_label("ALL", en), "ALL");
  EXPECT_EQ(log_level_button_label("WARN", zh), "WARN");
}

TEST(PageModels, PackageLabelsAndRows) {
  EXPECT_EQ(desktop_platform_label("macos-aarch64"), "macOS Apple Silicon");
  EXPECT_EQ(desktop_platform_label("linux-amd64"), "Linux x64");
  EXPECT_EQ(desktop_platform_label("plan9-mips"), "plan9-mips");
  // Keys must match exactly: another letter case or a trailing space gives the generic "Android",
  // unlike an unknown desktop platform, which is shown as its own key.
  struct Label {
    std::string_view key, en, zh;
  } labels[] = {
      {"debug-apk", "Debug APK", "调试 APK (debug-apk)"},
      {"release-apk", "Release APK", "发布 APK (release-apk)"},
      {"release-aab", "Release AAB", "发布 AAB (release-aab)"},
      {"android-project", "Android Project", "Android 工程"},
      {"Debug-APK", "Android", "Android"},
      {"debug-apk ", "Android", "Android"},
  };
  for (const Label& l : labels) {
    // The flag selects English when true and Chinese when false.
    EXPECT_EQ(android_format_label(true, l.key), l.en);
    EXPECT_EQ(android_format_label(false, l.key), l.zh);
  }
  using R = PackRow;
  // The format matters only for Android. Desktop is paired with "release-apk" and framework with
  // "release-aab" to show that a format left over from Android adds no password row there.
  struct Rows {
    PackTarget target;
    std::string_view format;
    std::vector<PackRow> want;
  } rows[] = {
      {PackTarget::desktop, "release-apk", {R::platform, R::zip_archive, R::video_decoder, R::output_directory}},
      {PackTarget::web, "debug-apk", {R::zip_archive, R::output_directory}},
      {PackTarget::android, "debug-apk", {R::format, R::android_configuration, R::video_decoder, R::output_directory}},
      {PackTarget::android, "android-project",
       {R::format, R::android_configuration, R::video_decoder, R::output_directory}},
      {PackTarget::android, "release-apk",
       {R::format, R::signing_password, R::android_configuration, R::video_decoder, R::output_directory}},
      {PackTarget::android, "release-aab",
       {R::format, R::signing_password, R::android_configuration, R::video_decoder, R::output_directory}},
      {PackTarget::framework, "release-aab", {R::output_format, R::output_directory}},
  };
  for (const Rows& r : rows) EXPECT_EQ(pack_rows(r.target, r.format), r.want) << r.format;
  // The same rule asked directly: the target is considered before the format.
  EXPECT_FALSE(pack_needs_password(PackTarget::desktop, "release-apk"));

  EXPECT_EQ(android_config_subtitle(std::nullopt), "kivo.json · android");
  EXPECT_EQ(android_config_subtitle(ProjectSettingsSummary{}), "kivo.json · android");
  ProjectSettingsSummary with_id;
  with_id.android_application_id = "com.example.game";
  EXPECT_EQ(android_config_subtitle(with_id), "com.example.game");
  // An id that is present but empty is shown as empty; the fallback text is kept for a missing
  // summary or a missing id.
  with_id.android_application_id = "";
  EXPECT_EQ(android_config_subtitle(with_id), "");
}

}  // namespace
}  // namespace kivo::gui::pages
