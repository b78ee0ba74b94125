/*
 * Drives the development page inside a whole window: a test starts a WindowHarness from settings
 * JSON, then clicks widgets by id or writes the app's state directly. A direct write reaches the
 * widgets through notify() and settle(), so an assertion placed before those two would still read
 * the old view. Results are read back as displayed texts, widget properties, app fields and what
 * the harness recorded for the picker and launcher. Tests that replace the detected environment or
 * tools first let background detection finish, since a late result could overwrite their values.
 */
#include "gui/views/pages/development_page.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/window_widgets.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/tool_launcher.hpp"
#include "gui/views/window_frame.hpp"
#include "pages_test_support.hpp"
#include "service/settings.hpp"
#include "support/widgets.hpp"

namespace kivo::gui::pages {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// Covers the window before a project is opened. Each locale gets its own harness, so no language,
// dialog or picker record carries over from the first pass to the second.
TEST(DevelopmentPage, EmptyStateInBothLocales) {
  for (const char* locale : {"enUs", "zhCn"}) {
    SCOPED_TRACE(locale);
    const bool en = std::string(locale) == "enUs";
    // The raw string stops just after the opening quote of the value and the last piece closes it,
    // giving {"locale": "enUs"} on the first pass.
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    QWidget* w = h.window.get();
    // Fatal, because the variant checks below dereference the found buttons without a null check.
    ASSERT_TRUE(visible(w, "empty-open-proj"));
    EXPECT_EQ(label_of(w, "empty-open-proj"), en ? "Open Existing Project" : "打开已有工程");
    EXPECT_EQ(label_of(w, "empty-new-proj"), en ? "New Project" : "新建工程");
    EXPECT_EQ(find_widget(w, "empty-open-proj")->property("variant").toString(), "primary");
    EXPECT_EQ(find_widget(w, "empty-new-proj")->property("variant").toString(), "secondary");
    EXPECT_FALSE(visible(w, "btn-run-main"));
    EXPECT_FALSE(visible(w, "btn-config-edit"));
    // Without a project the project's view is not built at all (the first frame's cost).
    EXPECT_EQ(find_widget(w, "btn-run-main"), nullptr);
    EXPECT_EQ(find_widget(w, "btn-config-edit"), nullptr);
    h.picture(std::string("page-development-empty-") + locale);

    click(w, "empty-new-proj");
    h.settle();
    EXPECT_EQ(h.app->open_dialog, DialogKind::new_project);
    h.app->on_close_dialog_click();
    click(w, "empty-open-proj");
    // The picker keeps a title for each request, so a size of one shows that this click asked once
    // and that the New Project click before it did not ask at all.
    EXPECT_EQ(h.picker.titles.size(), 1u);
  }
}

// Opens a configured project and then a bare one in the same window. The page pointer is fetched
// once and used for both, so the page widget has to survive a project switch.
TEST(DevelopmentPage, HeaderAndRuntimeRows) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto titled = h.make_project("titled", R"({"windowTitle": "Moon Tale", "appName": "moon", "stageSize": "1280x720"})");
  auto plain = h.make_project("plain-folder");
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(titled);
  h.settle();
  auto* page = h.window->findChild<DevelopmentPage*>();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(visible(w, "btn-run-main"));
  EXPECT_EQ(texts_in(page).count("Moon Tale"), 2u) << "the title and the Window Title row";
  EXPECT_EQ(texts_in(page).count(titled.string()), 1u);
  EXPECT_EQ(label_of(w, "btn-open-project-folder"), "Open Folder");
  EXPECT_EQ(label_of(w, "btn-config-edit"), "Edit");
  // A snapshot, not a live view: it has to be taken again after each change, as is done once the
  // second project is open.
  auto texts = texts_in(page);
  // A count of exactly one catches a row drawn twice as well as a missing one. It also means none
  // of these values may appear elsewhere on the page.
  for (const char* text : {"Runtime Config (index.json)", "Window Title", "App Name", "Window Size", "Stage Size",
                           "moon", "1280x720", "Multi-Res Assets", "Schema", "Scenario Commands",
                           "commands.schema.json", "Game UI", "ui.schema.json"})
    EXPECT_EQ(texts.count(text), 1u) << text;
  EXPECT_EQ(texts.count("Framework"), 0u) << "no framework row without a framework";

  click(w, "btn-config-edit");
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::runtime_config);
  h.app->on_close_dialog_click();
  h.settle();

  click(w, "btn-open-project-folder");
  // Fatal, since the next line indexes the first element.
  ASSERT_EQ(h.launcher.opened.size(), 1u);
  EXPECT_EQ(h.launcher.opened[0], titled.string());

  h.app->open_project(plain);
  h.settle();
  texts = texts_in(page);
  // One occurrence means the folder name stands in a single place. If the Window Title row
  // borrowed it as well, the count would be 2, as it was for the configured title above.
  EXPECT_EQ(texts.count("plain-folder"), 1u);
  EXPECT_GE(texts.count("-"), 4u) << "absent values read -";
}

// One continuous scenario whose steps depend on each other: the browser mode picked early on is
// the one the button must return to after the session ends.
TEST(DevelopmentPage, RunButtonLooksPopoverAndSession) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  h.settle();
  auto* page = h.window->findChild<DevelopmentPage*>();
  EXPECT_EQ(label_of(w, "btn-run-main"), "Desktop Run");
  EXPECT_EQ(find_widget(w, "btn-run-main")->property("variant").toString(), "primary");

  click(w, "btn-run-mode-menu");
  h.settle();
  ASSERT_NE(page->run_mode_popover(), nullptr);
  EXPECT_EQ(h.app->open_popup, popup::run_mode);
  auto* desktop = find_widget(w, "run-opt-desktop");
  ASSERT_NE(desktop, nullptr);
  // Nothing has been picked yet, so this also pins desktop as the mode a new window starts with.
  EXPECT_TRUE(desktop->property("selected").toBool());
  click(w, "run-opt-browser");
  h.settle();
  // One pick has to change four things: the popover widget goes, run_mode changes, the debug mode
  // follows it (browser maps to web) and the main label is rewritten.
  EXPECT_EQ(page->run_mode_popover(), nullptr);
  EXPECT_EQ(h.app->run_mode, RunMode::browser);
  EXPECT_EQ(h.app->debug.mode, DebugSessionMode::web);
  EXPECT_EQ(label_of(w, "btn-run-main"), "Browser Run");

  // An outside press closes the popover; a press on the toggle itself does not count as outside.
  click(w, "btn-run-mode-menu");
  h.settle();
  ASSERT_NE(page->run_mode_popover(), nullptr);
  finish_popup(page->run_mode_popover());
  h.picture("page-development-run-popover-enUs");
  // The recheck button serves as a spot outside the popover. Both the app's open_popup and the
  // page's widget are checked afterwards, because they are separate state and could drift apart.
  press_on(w, "btn-recheck-assets");
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::none);
  EXPECT_EQ(page->run_mode_popover(), nullptr);

  // A session turns the main part into Stop Run and the mode part inert; an open popover goes.
  click(w, "btn-run-mode-menu");
  h.settle();
  ASSERT_NE(page->run_mode_popover(), nullptr);
  // Putting a session straight into the app gives the page its running look without pressing the
  // run button. No change is announced by the assignment, hence the notify() after it.
  h.app->debug.session = std::make_shared<IdleSession>();
  h.app->notify();
  h.settle();
  // Only the widget is checked here, not open_popup, which is expected to read none only after the
  // next press.
  EXPECT_EQ(page->run_mode_popover(), nullptr);
  EXPECT_EQ(label_of(w, "btn-run-main"), "Stop Run");
  EXPECT_EQ(find_widget(w, "btn-run-main")->property("variant").toString(), "destructive");
  // qobject_cast gives null for a missing widget and for one of another type, so the assertion
  // below covers both cases.
  auto* mode = qobject_cast<SplitPart*>(find_widget(w, "btn-run-mode-menu"));
  ASSERT_NE(mode, nullptr);
  EXPECT_FALSE(mode->is_clickable());
  // The press is an outside press for the hidden popover; after that the inert part opens nothing.
  click(w, "btn-run-mode-menu");
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::none);
  click(w, "btn-run-mode-menu");
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::none) << "the inert mode part does nothing";
  EXPECT_EQ(page->run_mode_popover(), nullptr);
  h.picture("page-development-session-enUs");
  click(w, "btn-run-main");
  h.settle();
  // Stopping must drop the app's reference to the session, and the label falls back to the run
  // mode, which the session left untouched.
  EXPECT_EQ(h.app->debug.session, nullptr);
  EXPECT_EQ(label_of(w, "btn-run-main"), "Browser Run");
}

// Takes one page through three report states in a row, so each pass also proves that the text and
// colour of the previous one are replaced.
TEST(DevelopmentPage, MultiResStatusFollowsTheReport) {
  WindowHarness h(R"({"locale": "zhCn"})");
  auto project = h.make_project("game");
  h.start();
  h.app->open_project(project);
  h.settle();
  auto* page = h.window->findChild<DevelopmentPage*>();
  // An empty report means no check has been made, which is distinct from a report without
  // findings: the first reads "-", the second shows success.
  struct Case {
    std::optional<MultiResReport> report;
    const char* text;
    Slot dot;
  };
  MultiResReport clean;
  MultiResReport off;
  // Two variants while off and one without a base give the counts 2, 0 and 1 in the warning text.
  // The middle count is printed although it is zero.
  off.variants_while_off = 2;
  off.variants_without_base = {VariantWithoutBase{"a@2x.png", "a.png"}};
  const Case cases[] = {
      {std::nullopt, "-", Slot::secondary_text},
      {clean, "检查通过", Slot::success},
      {off, "发现异常：未启用变体 2、未声明倍率 0、缺失基准图 1", Slot::warning},
  };
  for (const Case& c : cases) {
    h.app->project.asset_report = c.report;
    h.app->notify();
    h.settle();
    // Looked up again on each pass, so the test holds whether the page keeps the indicator or
    // builds a new one.
    auto* indicator = page->findChild<StatusIndicator*>("assets-dot");
    ASSERT_NE(indicator, nullptr);
    // The search is limited to the indicator's own row, because "-" also stands for absent values
    // elsewhere on the page.
    EXPECT_EQ(texts_in(indicator->parentWidget()).count(c.text), 1u) << c.text;
    EXPECT_EQ(indicator->still()->property("dotColor").toString().toStdString(), slot_name(c.dot));
  }
}

TEST(DevelopmentPage, EnvironmentCardFollowsProbeAndDevServer) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  h.settle();
  // Let the start-up detection finish before the test sets its own probe.
  wait_background(h);
  auto* page = h.window->findChild<DevelopmentPage*>();

  // A default probe carries no findings, which gives the page a known starting point whatever is
  // installed on the machine running the test.
  h.app->environment = EnvironmentProbe{};
  h.app->dev_server_status = DevServerStatus::stopped();
  h.app->notify();
  h.settle();
  auto texts = texts_in(page);
  EXPECT_EQ(texts.count("Not found"), 2u) << "Node.js and jiti";
  EXPECT_TRUE(visible(w, "btn-install-node"));
  EXPECT_FALSE(visible(w, "btn-uninstall-node"));
  EXPECT_TRUE(visible(w, "btn-start-dev-server"));
  EXPECT_FALSE(visible(w, "btn-stop-dev-server"));
  EXPECT_EQ(texts.count("Stopped"), 1u);

  // The leading v is dropped for display and the source is appended, so v22.11.0 from a managed
  // install reads "22.11.0 · Managed".
  h.app->environment.node = NodeInfo{"/opt/node/bin/node", "v22.11.0", 22, NodeSource::managed};
  h.app->environment.project_package_manager = PackageManager::pnpm;
  // The test does not create this folder. A path set in the probe is enough for the row to read
  // Found.
  h.app->environment.jiti_dir = project / "node_modules" / "jiti";
  h.app->dev_server_status = DevServerStatus::starting();
  h.app->notify();
  h.settle();
  texts = texts_in(page);
  for (const char* text : {"22.11.0 · Managed", "/opt/node/bin/node", "pnpm", "Found", "Starting..."})
    EXPECT_EQ(texts.count(text), 1u) << text;
  EXPECT_TRUE(visible(w, "btn-uninstall-node"));
  EXPECT_FALSE(visible(w, "btn-install-node"));
  // Stop is offered while the server is still starting, so a start that hangs can be ended from
  // the page.
  EXPECT_TRUE(visible(w, "btn-stop-dev-server"));
  EXPECT_FALSE(visible(w, "btn-start-dev-server"));
  // Found by its object name while starting, then used again in the running state, so the
  // indicator must outlive the status change.
  auto* dev_dot = page->findChild<StatusIndicator*>("dev-server-starting-dot");
  ASSERT_NE(dev_dot, nullptr);
  ASSERT_NE(dev_dot->pulsing(), nullptr);
  EXPECT_EQ(dev_dot->pulsing()->property("dotColor").toString(), "warning");
  h.picture("page-development-enUs");

  h.app->dev_server_status = DevServerStatus::running(5173);
  // Relies on node having been filled in the previous step. Only the source changes, so the
  // version text differs just in its suffix.
  h.app->environment.node->source = NodeSource::system;
  h.app->notify();
  h.settle();
  texts = texts_in(page);
  EXPECT_EQ(texts.count("localhost:5173"), 1u);
  EXPECT_EQ(texts.count("22.11.0 · System"), 1u);
  EXPECT_EQ(dev_dot->pulsing(), nullptr);
  // Install comes back although Node.js is present: the buttons depend on whether the install is
  // managed, not merely on whether one was found.
  EXPECT_TRUE(visible(w, "btn-install-node"));
}

// Starts with no tools, then supplies a fixed list, to cover the empty menu, the fallback for an
// unknown selection and the saving of a new choice.
TEST(DevelopmentPage, ToolMenuGroupsMarkAndPreferredEditor) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  h.settle();
  wait_background(h);
  auto* launcher = h.window->findChild<ToolLauncher*>();
  ASSERT_NE(launcher, nullptr);

  h.app->detected_tools.clear();
  h.app->notify();
  h.settle();
  EXPECT_EQ(label_of(w, "btn-open-editor-main"), "No Tool Detected");
  // Only the main part is disabled by an empty list. The menu part must still open, because it
  // holds the re-detect entry.
  EXPECT_FALSE(launcher->main_button()->is_clickable());
  click(w, "btn-open-editor-menu");
  h.settle();
  ASSERT_NE(launcher->menu(), nullptr);
  auto menu_texts = texts_in(launcher->menu());
  EXPECT_EQ(menu_texts.count("No Tool Detected"), 1u);
  EXPECT_NE(find_widget(launcher->menu(), "editor-opt-redetect"), nullptr);
  // A second press on the toggle closes the menu rather than closing and reopening it.
  click(w, "btn-open-editor-menu");
  h.settle();
  EXPECT_EQ(launcher->menu(), nullptr);

  // The id goes into both the path and the id field, so it is copied, while the label is used once
  // and can be moved.
  auto tool = [](std::string id, std::string label, ToolCategory category) {
    return DetectedTool{"/usr/bin/" + id, id, std::move(label), category, ToolLaunchKind::cli};
  };
  h.app->detected_tools = {tool("vscode", "VS Code", ToolCategory::editor), tool("zed", "Zed", ToolCategory::editor),
                           tool("wezterm", "WezTerm", ToolCategory::terminal),
                           tool("claude-code", "Claude Code", ToolCategory::ai_tool)};
  // Matches none of the four tools, so the page has to fall back to the first, and the main button
  // names the tool at index 0.
  h.app->selected_tool_id = "gone";
  h.app->notify();
  h.settle();
  EXPECT_EQ(label_of(w, "btn-open-editor-main"), "Open in VS Code");
  EXPECT_TRUE(launcher->main_button()->is_clickable());
  click(w, "btn-open-editor-menu");
  h.settle();
  ASSERT_NE(launcher->menu(), nullptr);
  menu_texts = texts_in(launcher->menu());
  for (const char* caption : {"Editors", "Terminals", "AI Tools", "Re-detect"}) EXPECT_EQ(menu_texts.count(caption), 1u);
  int selected = 0;
  // Option numbers run on across the groups without restarting: 0 and 1 are editors, 2 is the
  // terminal and 3 the AI tool.
  for (std::uint64_t i = 0; i < 4; ++i) {
    QWidget* option = find_widget(launcher->menu(), "editor-opt-" + std::to_string(i), i);
    ASSERT_NE(option, nullptr) << i;
    selected += option->property("selected").toBool() ? 1 : 0;
  }
  // Together with the next check this shows that the mark sits on option 0 alone, following the
  // fallback instead of the unknown id.
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(find_widget(launcher->menu(), "editor-opt-0", 0)->property("selected").toBool());
  finish_popup(launcher->menu());
  h.picture("page-development-tool-menu-enUs");

  click(launcher->menu(), "editor-opt-2");
  h.settle();
  EXPECT_EQ(launcher->menu(), nullptr);
  EXPECT_EQ(h.app->selected_tool_id, "wezterm");
  // Reads the saved settings rather than the app's field, so the choice is known to have been
  // stored.
  EXPECT_EQ(load_global_config().preferred_editor, "wezterm");
  EXPECT_EQ(label_of(w, "btn-open-editor-main"), "Open in WezTerm");
  click(w, "btn-open-editor-main");
  // One start in total: the main button launched the tool, and picking it in the menu before only
  // selected it.
  ASSERT_EQ(h.launcher.started.size(), 1u);
}

// Makes one picture for each pairing of theme and locale and has no expectations of its own. State
// that would vary between machines is overwritten with fixed values first.
TEST(DevelopmentPage, PicturesInChineseAndDark) {
  for (const char* theme : {"light", "oneDark"}) {
    for (const char* locale : {"zhCn", "enUs"}) {
      const std::string settings = std::string(R"({"locale": ")") + locale + R"(", "theme": ")" + theme + "\"}";
      WindowHarness h(settings);
      // Comes after the harness is built, because the theme is read back from the settings passed
      // to it, and before start() so that the window begins in that theme.
      set_current_theme(Theme::from_setting(load_global_config().theme, Appearance::light));
      auto project = h.make_project("moon", R"({"windowTitle": "月之物语", "appName": "moon", "initialSurfaceSize": "1280x720", "stageSize": "1920x1080"})");
      h.start();
      h.app->open_project(project);
      h.settle();
      wait_background(h);
      h.app->environment.node = NodeInfo{"/usr/bin/node", "v22.11.0", 22, NodeSource::system};
      h.app->environment.project_package_manager = PackageManager::npm;
      h.app->dev_server_status = DevServerStatus::running(5173);
      h.app->project.asset_report = MultiResReport{};
      // The report was created on the line before, which makes this access valid. One finding is
      // enough to picture the warning state instead of the success one.
      h.app->project.asset_report->variants_while_off = 1;
      h.app->detected_tools = {DetectedTool{"/usr/bin/code", "vscode", "VS Code", ToolCategory::editor,
                                            ToolLaunchKind::cli}};
      h.app->notify();
      h.settle();
      h.picture(std::string("page-development-") + theme + "-" + locale);
    }
  }
}

}  // namespace
}  // namespace kivo::gui::pages

namespace kivo::gui::pages {
namespace {

// Lets real detection find two programs and checks the exact command launched, where the test
// above supplies its tools by hand.
TEST(DevelopmentPage, ToolsFoundOnPathAndLaunchedWithArguments) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  // Written before start(), so that start-up detection can already find them. The files need the
  // execute permission to count as programs, and writing alone does not give it.
  for (const char* name : {"wezterm", "claude"}) {
    auto path = h.root.write(std::string("bin/") + name, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  wait_background(h);
  auto* launcher = h.window->findChild<ToolLauncher*>();
  // Only a terminal and an AI tool: the main button names the terminal, with the terminal icon.
  EXPECT_EQ(label_of(w, "btn-open-editor-main"), "Open in WezTerm");
  click(w, "btn-open-editor-menu");
  h.settle();
  ASSERT_NE(launcher->menu(), nullptr);
  auto captions = texts_in(launcher->menu());
  // A group without tools gets no caption at all, not an empty section.
  EXPECT_EQ(captions.count("Editors"), 0u);
  EXPECT_EQ(captions.count("Terminals"), 1u);
  EXPECT_EQ(captions.count("AI Tools"), 1u);
  click(launcher->menu(), "editor-opt-redetect");
  h.settle();
  EXPECT_EQ(launcher->menu(), nullptr);
  // Re-detection runs in the background after the menu has closed, so it has to end before the
  // main button is used again.
  wait_background(h);
  click(w, "btn-open-editor-main");
  ASSERT_EQ(h.launcher.started.size(), 1u);
  const auto& command = h.launcher.started[0];
  EXPECT_EQ(command.program, (h.root.path() / "bin" / "wezterm").string());
  // The project path is an argument of its own, so a space in it needs no quoting.
  EXPECT_EQ(command.args, (std::vector<std::string>{"start", "--cwd", project.string()}));
}

}  // namespace
}  // namespace kivo::gui::pages
