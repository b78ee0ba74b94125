#include "gui/app/devtool_app.hpp"

#include <gtest/gtest.h>

#include "gui/support/app_harness.hpp"
#include "service/platform.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;
namespace fs = std::filesystem;

TEST(DevtoolAppStart, InitialStateWithoutSettings) {
  AppHarness h;
  // The working directory changes before the start because the parent directory input is filled
  // from it then.
  kivo::test::ScopedCwd cwd(h.root.path());
  auto& app = h.start();
  // Read right after the start, while both detections are still counted; once they settle the
  // number would no longer show that they began.
  EXPECT_EQ(app.pending_background(), 2u) << "tool and environment detection started";
  EXPECT_EQ(app.status_text, "就绪");
  EXPECT_FALSE(app.status_is_error);
  EXPECT_EQ(app.new_project_name_input->placeholder(), "例如 my-visual-novel");
  EXPECT_EQ(app.new_project_parent_input->placeholder(), "父目录");
  EXPECT_EQ(app.signing_password_input->placeholder(), "Release 签名密码（debug 留空）");
  EXPECT_EQ(app.eval_input->placeholder(), "输入 JS 表达式（例如 1 + 1）");
  EXPECT_EQ(app.log_list->empty_text(), "暂无日志输出");
  EXPECT_EQ(app.new_project_parent_input->content(), fs::current_path().string());
  // The cursor stands at the end of the prefilled path, so typing continues it.
  EXPECT_EQ(app.new_project_parent_input->cursor_offset(), app.new_project_parent_input->content().size());
  EXPECT_TRUE(app.signing_password_input->masked());
  EXPECT_TRUE(app.signing_password_input->content().empty());
  EXPECT_FALSE(app.selected_tool_id);
  EXPECT_FALSE(app.project_dir());
  EXPECT_TRUE(app.pack_compress);
  EXPECT_FALSE(app.pack_video_decoder || app.debug.headless || app.output_drawer_open || app.status_is_error);
  // Download and desktop packing both default to the platform the app runs on, so the expectation
  // uses the constant and holds on any host.
  EXPECT_EQ(app.download_platforms, (std::set<std::string>{std::string(k_host_platform)}));
  EXPECT_EQ(app.pack_desktop_platform, k_host_platform);
  EXPECT_EQ(app.download_channel, "stable");
  EXPECT_EQ(app.pack_android_format, "debug-apk");
  EXPECT_EQ(app.engine_log_filter, "ALL");
  EXPECT_EQ(app.open_popup, popup::none);
  EXPECT_EQ(app.open_dialog, DialogKind::none);
  EXPECT_EQ(app.active_page, ActivePage::development);
  EXPECT_EQ(app.engine.config.cdn_url, k_builtin_manifest_url);
  EXPECT_EQ(app.debug.status, DebugStatus{});
  EXPECT_EQ(app.runtime_dialog.font_rows.size(), 1u);
  EXPECT_EQ(app.runtime_dialog.font_rows[0].path->content(), "fonts/default.otf");
  EXPECT_EQ(app.runtime_dialog.window_title->placeholder(), "My Visual Novel");
  EXPECT_EQ(app.engine_dialog.cdn_url->placeholder(), k_builtin_manifest_url);
  EXPECT_EQ(app.android_dialog.foreground_padding->placeholder(), "0.18");
  // An empty tool list proves something only after the detections have finished; before that it
  // would be empty anyway.
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(app.detected_tools.empty()) << "nothing on an empty PATH";
}

// The two halves use separate harnesses because locale and theme are taken from the file at start.
TEST(DevtoolAppStart, SettingsLocaleThemeAndBrokenTheme) {
  {
    AppHarness h;
    h.write_settings(R"({"locale": "enUs", "theme": "oneDark", "preferredEditor": "zed"})");
    auto& app = h.start();
    EXPECT_EQ(app.settings.theme, ThemeSetting::one_dark);
    EXPECT_EQ(app.status_text, "Ready");
    EXPECT_EQ(app.new_project_name_input->placeholder(), "e.g. my-visual-novel");
    EXPECT_EQ(app.new_project_parent_input->placeholder(), "Parent Directory");
    EXPECT_EQ(app.signing_password_input->placeholder(), "Release signing password");
    EXPECT_EQ(app.eval_input->placeholder(), "Evaluate JS (e.g. 1 + 1)");
    EXPECT_EQ(app.log_list->empty_text(), "No log entries yet");
    // The preferred editor is selected straight from the settings, with no wait for tool detection
    // to find it.
    EXPECT_EQ(app.selected_tool_id, "zed");
  }
  {
    AppHarness h;
    h.write_settings(R"({"locale": "enUs", "theme": "midnight"})");
    auto& app = h.start();
    // The locale in this file is valid, yet it is dropped along with the bad theme, which is why
    // the status line below is back in the default language.
    EXPECT_EQ(app.settings, DevtoolGlobalConfig{}) << "a bad theme name gives every default";
    EXPECT_EQ(app.status_text, "就绪");
  }
}

// Both entries are valid projects, but only the first is opened. Since it already heads the list,
// the order stays a, b.
TEST(DevtoolAppStart, ReopensValidFirstRecentProjectOnce) {
  AppHarness h;
  auto a = h.make_project("a", R"({"windowTitle": "Game A"})");
  auto b = h.make_project("b");
  h.write_settings(R"({"recentProjects": [")" + a.string() + R"(", ")" + b.string() + R"("]})");
  auto& app = h.start();
  ASSERT_TRUE(app.project_dir());
  EXPECT_EQ(*app.project_dir(), a);
  EXPECT_EQ(app.pending_background(), 2u) << "the environment detection runs once, through the opening";
  // The whole log is compared: one asset check result, then the success line, with no second
  // opening.
  EXPECT_EQ(h.log(), (std::vector<std::string>{"info: Multi-resolution asset check passed.",
                                                "success: Opened project: " + a.string()}));
  EXPECT_EQ(app.settings.recent_projects, (std::vector<fs::path>{a, b}));
}

// The first entry has something called index.json, but it is a directory and does not count as a
// project.
TEST(DevtoolAppStart, SkipsFirstRecentWithoutIndexFile) {
  AppHarness h;
  fs::create_directories(h.root.path() / "dir-index" / "index.json");  // a directory of that name
  auto b = h.make_project("b");
  auto first = h.root.path() / "dir-index";
  h.write_settings(R"({"recentProjects": [")" + first.string() + R"(", ")" + b.string() + R"("]})");
  auto& app = h.start();
  // The valid second entry is not tried in its place.
  EXPECT_FALSE(app.project_dir());
  EXPECT_EQ(app.settings.recent_projects.size(), 2u) << "the list is left as it was";
  // Skipping at start is silent, unlike an explicit open of such a folder, which warns and drops
  // the entry.
  EXPECT_TRUE(h.log().empty());
}

TEST(DevtoolAppProjects, OpenLogsInOrderAndKeepsRecentList) {
  AppHarness h;
  auto& app = h.start();
  std::string list;
  for (int i = 0; i < 10; ++i) list += std::string(i ? ", " : "") + "\"/nowhere/" + std::to_string(i) + "\"";
  app.settings.recent_projects.clear();
  // Ten entries fill the list, so the next project opened must push one out.
  for (int i = 0; i < 10; ++i) app.settings.recent_projects.emplace_back("/nowhere/" + std::to_string(i));
  // Assets with a finding: a variant while multi-resolution is off.
  auto p = h.make_project("game");
  h.root.write("game/assets/bg@2x.png", "x");
  h.root.write("game/assets/bg.png", "x");
  // Dialog, popup, last pack output and page are all set away from their defaults, so the checks
  // after the opening show that it resets them.
  app.open_dialog = DialogKind::settings;
  app.open_popup = popup::project_menu;
  app.last_pack_output = "/out";
  app.active_page = ActivePage::engine;
  // The path ends in a slash here, and that exact text is expected in the log and in the recent
  // list.
  app.open_project(p / "");
  auto log = h.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "success: Opened project: " + (p / "").string());
  EXPECT_EQ(log.front().substr(0, 6), "warn: ") << "the finding comes first";
  for (const auto& line : log) EXPECT_NE(line, "info: Multi-resolution asset check passed.");
  EXPECT_EQ(app.open_dialog, DialogKind::none);
  EXPECT_EQ(app.open_popup, popup::none);
  EXPECT_FALSE(app.last_pack_output);
  EXPECT_EQ(app.active_page, ActivePage::development);
  // The new project goes in front of /nowhere/0 to /nowhere/9, making eleven; cutting to ten drops
  // /nowhere/9 and leaves /nowhere/8 last.
  ASSERT_EQ(app.settings.recent_projects.size(), 10u);
  EXPECT_EQ(app.settings.recent_projects.front(), p / "");
  EXPECT_EQ(app.settings.recent_projects.back(), "/nowhere/8") << "the former tenth is gone";
  EXPECT_EQ(load_global_config().recent_projects, app.settings.recent_projects) << "saved";

  // The same folder without the trailing slash matches the existing entry. It is replaced rather
  // than added, so /nowhere/0 stays second.
  app.open_project(p);
  EXPECT_EQ(app.settings.recent_projects.front(), p) << "the same folder once, with the new text";
  EXPECT_EQ(app.settings.recent_projects[1], "/nowhere/0");
}

// The project's kivo.json sets the channel for both the download form and the engine settings. An
// unreadable meta.json falls back to an empty record, and the log says nothing of it.
TEST(DevtoolAppProjects, EngineRecordsAndCorruptMeta) {
  AppHarness h;
  auto& app = h.start();
  auto p = h.make_project("game");
  h.root.write("game/kivo.json", R"({"engine": {"channel": "beta"}})");
  h.root.write("game/.kivo/engine/meta.json", "{broken");
  app.open_project(p);
  EXPECT_EQ(app.download_channel, "beta");
  EXPECT_EQ(app.engine.config.channel, "beta");
  EXPECT_EQ(app.engine.meta, EngineMeta{});
  for (const auto& line : h.log()) EXPECT_EQ(line.find("meta"), std::string::npos);
}

TEST(DevtoolAppProjects, MissingIndexWarnsByLocaleAndRemovesEntry) {
  struct Case {
    const char* settings_locale;
    const char* prefix;
  };
  const Case cases[] = {
      {"enUs", "warn: Project directory not found or missing index.json; removed from list: "},
      {"zhCn", "warn: 工程目录不存在或缺少 index.json，已从列表移除："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings_locale);
    AppHarness h;
    auto kept = h.make_project("kept");
    auto gone = h.root.path() / "gone";
    // The folder exists but has no index.json, so the missing file alone is enough for the
    // refusal.
    fs::create_directories(gone);
    h.write_settings(std::string(R"({"locale": ")") + c.settings_locale + R"(", "recentProjects": [")" +
                     kept.string() + R"(", ")" + gone.string() + R"("]})");
    auto& app = h.start();
    ASSERT_TRUE(app.project_dir());
    // Opened with a trailing slash while the list holds the path without one: the entry is still
    // found and removed, and the warning repeats the path as it was passed.
    app.open_project(gone / "");
    EXPECT_EQ(h.log().back(), c.prefix + (gone / "").string());
    // Cutting six characters takes off the level prefix "warn: ", leaving the bare text that the
    // status line shows.
    EXPECT_EQ(app.status_text, h.log().back().substr(6));
    EXPECT_EQ(*app.project_dir(), kept) << "the open project stays";
    EXPECT_EQ(app.settings.recent_projects, (std::vector<fs::path>{kept}));
    EXPECT_EQ(load_global_config().recent_projects, (std::vector<fs::path>{kept}));
  }
}

// An empty answer stands for a dismissed picker and must leave the project and the parent input as
// they were.
TEST(DevtoolAppProjects, FolderPickerOpensFirstAndFillsParent) {
  AppHarness h;
  auto& app = h.start();
  auto a = h.make_project("a");
  auto b = h.make_project("b");
  app.open_popup = popup::project_menu;
  app.on_open_existing_project_click();
  // The menu closes at the click, before the picker has been answered.
  EXPECT_EQ(app.open_popup, popup::none);
  h.picker.answer(std::nullopt);
  EXPECT_FALSE(app.project_dir());
  app.prompt_open_project();
  EXPECT_EQ(h.picker.titles.back(), "") << "no prompt text";
  h.picker.answer(a);
  ASSERT_TRUE(app.project_dir());
  EXPECT_EQ(*app.project_dir(), a);

  app.on_browse_parent_dir_click();
  h.picker.answer(std::nullopt);
  EXPECT_NE(app.new_project_parent_input->content(), "") << "dismissed: unchanged";
  app.on_browse_parent_dir_click();
  h.picker.answer(fs::path("/srv/games"));
  EXPECT_EQ(app.new_project_parent_input->content(), "/srv/games");
  // "/srv/games" has ten characters, so offset 10 is the end of the new text.
  EXPECT_EQ(app.new_project_parent_input->cursor_offset(), 10u);
}

TEST(DevtoolAppProjects, RevealThroughOpener) {
  AppHarness h;
  auto& app = h.start();
  app.on_open_project_folder_click();
  EXPECT_EQ(h.log().back(), "warn: Open a project first.");
  auto p = h.make_project("game");
  app.open_project(p);
  app.on_open_project_folder_click();
  EXPECT_EQ(h.launcher.opened, (std::vector<std::string>{p.string()}));
  EXPECT_EQ(h.log().back(), "info: Opened folder: " + p.string());
  // From here on the launcher reports a failure, whose message is appended to the error line after
  // the path.
  h.launcher.result = std::unexpected(Error("No such file or directory"));
  app.on_open_project_folder_click();
  EXPECT_EQ(h.log().back(), "error: Failed to open Finder for " + p.string() + ": No such file or directory");
  EXPECT_TRUE(app.status_is_error);
}

// Removal ignores a trailing slash: asking for /x/two takes out both spellings, and three entries
// become one.
TEST(DevtoolAppProjects, RemoveRecentRewritesSettings) {
  AppHarness h;
  h.write_settings(R"({"recentProjects": ["/x/one", "/x/two/", "/x/two"]})");
  auto& app = h.start();
  auto before = app.notify_count();
  app.on_recent_project_remove_click("/x/two");
  EXPECT_EQ(app.settings.recent_projects, (std::vector<fs::path>{"/x/one"}));
  EXPECT_EQ(load_global_config().recent_projects, (std::vector<fs::path>{"/x/one"}));
  // Two entries went, but the view is notified once for the whole removal.
  EXPECT_EQ(app.notify_count(), before + 1);
  app.on_recent_project_remove_click("/x/none");
  EXPECT_EQ(app.notify_count(), before + 1) << "nothing removed, nothing redrawn";
  EXPECT_FALSE(app.project_dir());
}

// Walks one app through its navigation in sequence, so each step starts from the state the
// previous one left.
TEST(DevtoolAppNavigation, PopupSlotAndPages) {
  AppHarness h;
  auto& app = h.start();
  app.on_project_picker_toggle();
  EXPECT_EQ(app.open_popup, popup::project_menu);
  app.on_editor_menu_toggle();
  EXPECT_EQ(app.open_popup, popup::editor_menu) << "one slot: the editor menu replaces the project menu";
  app.on_editor_menu_toggle();
  EXPECT_EQ(app.open_popup, popup::none);
  app.toggle_popup(popup::font_kind, 0);
  // The slot remembers a row as well as a kind. Asking for row 1 while row 0 is open moves the
  // popup; asking for row 1 again closes it.
  app.toggle_popup(popup::font_kind, 1);
  EXPECT_EQ(app.open_popup, popup::font_kind);
  EXPECT_EQ(app.open_popup_row, 1u);
  app.toggle_popup(popup::font_kind, 1);
  EXPECT_EQ(app.open_popup, popup::none);

  app.on_run_mode_menu_toggle();
  // Choosing a run mode also switches the debug session mode, browser with web and desktop with
  // native, and closes the menu.
  app.on_run_option_browser_click();
  EXPECT_EQ(app.run_mode, RunMode::browser);
  EXPECT_EQ(app.debug.mode, DebugSessionMode::web);
  EXPECT_EQ(app.open_popup, popup::none);
  app.on_run_option_desktop_click();
  EXPECT_EQ(app.run_mode, RunMode::desktop);
  EXPECT_EQ(app.debug.mode, DebugSessionMode::native);

  // The menu is opened again before each of the next steps, so that a tab change and a new dialog
  // are each shown to close it.
  app.on_project_picker_toggle();
  app.on_top_tab_click(ActivePage::debug);
  EXPECT_EQ(app.active_page, ActivePage::debug);
  EXPECT_EQ(app.open_popup, popup::none);
  app.on_project_picker_toggle();
  app.on_new_project_click();
  EXPECT_EQ(app.open_dialog, DialogKind::new_project);
  EXPECT_EQ(app.open_popup, popup::none);
  // A popup opened while a dialog is up goes away with the dialog instead of staying behind on the
  // page.
  app.toggle_popup(popup::theme_select);
  app.on_close_dialog_click();
  EXPECT_EQ(app.open_dialog, DialogKind::none);
  EXPECT_EQ(app.open_popup, popup::none);
  app.on_open_settings_click();
  EXPECT_EQ(app.open_dialog, DialogKind::settings);

  app.on_toggle_output_drawer_click();
  EXPECT_TRUE(app.output_drawer_open);
  // A line is added first so that the clearing has something to remove.
  app.log_line(LogLevel::info, "x");
  app.on_clear_task_output_click();
  EXPECT_TRUE(app.log_list->lines().empty());
  EXPECT_TRUE(app.output_drawer_open) << "clear leaves the drawer open";
  app.on_close_output_drawer_click();
  EXPECT_FALSE(app.output_drawer_open);
}

}  // namespace
}  // namespace kivo::gui
