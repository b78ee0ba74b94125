/*
 * Drives a real main window through WindowHarness and checks what a user would see: tab order and
 * texts, the project menu, the output drawer, the status dot, the task panel and the title row. A
 * test builds its own harness, starts it, then changes state by mouse events on widgets found by
 * object name or by calling the app object directly. After a change it calls settle() so that the
 * window catches up before widgets are read back. Animations are moved with setCurrentTime instead
 * of being waited for, so sizes halfway and at the end can be checked exactly.
 */
#include "gui/window/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/log_list.hpp"
#include "gui/ui/popup_host.hpp"
#include "gui/ui/window_widgets.hpp"
#include "gui/views/title_bar.hpp"
#include "gui/views/window_frame.hpp"
#include "service/settings.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// A left press and release on the deepest widget under `at`, as the window would deliver it.
void press_at(QWidget* in, QPoint at) {
  // childAt gives null when no child lies under the point, for example on bare padding; the press
  // then goes to `in` itself.
  QWidget* target = in->childAt(at);
  if (target == nullptr) target = in;
  // QTest takes positions in the target's own coordinates, so the point has to be moved from `in`
  // to the child found.
  QPoint local = target->mapFrom(in, at);
  QTest::mousePress(target, Qt::LeftButton, {}, local);
  QTest::mouseRelease(target, Qt::LeftButton, {}, local);
}

// Reads the tabs as the eye does, from left to right. findChildren follows the object tree and not
// the screen, so each label is paired with its x in the window and the pairs are sorted before the
// labels are taken out.
std::vector<std::string> tab_labels(QWidget* window) {
  std::vector<std::pair<int, std::string>> tabs;
  for (auto* tab : window->findChildren<TopTab*>()) tabs.push_back({tab->mapTo(window, QPoint()).x(), tab->label()});
  std::sort(tabs.begin(), tabs.end());
  std::vector<std::string> out;
  for (auto& t : tabs) out.push_back(t.second);
  return out;
}

TEST(MainWindow, TabsInDisplayOrderWithKeysAndLabels) {
  for (const char* locale : {"enUs", "zhCn"}) {
    SCOPED_TRACE(locale);
    // The pieces join into a whole settings object: for enUs the harness gets {"locale": "enUs"}.
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    QWidget* w = h.window.get();
    bool en = std::string(locale) == "enUs";
    const std::vector<std::string> expected =
        en ? std::vector<std::string>{"Development", "Debug", "Engine", "Package"}
           : std::vector<std::string>{"开发", "调试", "引擎", "打包"};
    EXPECT_EQ(tab_labels(w), expected);
    // The tabs are listed in display order, and their keys do not follow it: 0, 3, 1, 2 from left
    // to right. The x positions collected in this order must therefore come out ascending.
    const std::pair<std::uint64_t, int> keys[] = {{0, 0}, {3, 1}, {1, 2}, {2, 3}};
    std::vector<int> xs;
    for (auto [key, order] : keys) {
      auto* tab = find_widget(w, "top-tab-" + std::to_string(key), key);
      ASSERT_NE(tab, nullptr) << key;
      xs.push_back(tab->mapTo(w, QPoint()).x());
      EXPECT_EQ(tab->height(), 31);
    }
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    EXPECT_TRUE(find_widget(w, "top-tab-0", 0)->property("selected").toBool());
    auto* settings = find_widget(w, "btn-open-settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->findChild<TextLabel*>()->text(), en ? "Settings" : "设置");
    EXPECT_EQ(static_cast<TextLabel*>(find_widget(w, "btn-project-picker")->findChild<TextLabel*>())->text(),
              en ? "Select Project" : "选择工程");
    h.picture(std::string("main-window-") + locale);
  }
}

TEST(MainWindow, TabClickSwitchesPageAndClosesPopup) {
  WindowHarness h;
  h.start();
  QWidget* w = h.window.get();
  EXPECT_EQ(h.window->page_area()->current_page()->objectName(), "page-development");
  // The popup is opened first so that the tab click has something to close; one click must both
  // switch the page and dismiss the menu.
  h.app->on_project_picker_toggle();
  h.settle();
  // Tabs are found by key, not by place: key 3 is the debug tab, shown second, and key 2 is the
  // package tab, shown last.
  QTest::mouseClick(find_widget(w, "top-tab-3", 3), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(h.app->active_page, ActivePage::debug);
  EXPECT_EQ(h.app->open_popup, popup::none);
  EXPECT_EQ(h.window->page_area()->current_page()->objectName(), "page-debug");
  EXPECT_TRUE(find_widget(w, "top-tab-3", 3)->property("selected").toBool());
  EXPECT_FALSE(find_widget(w, "top-tab-0", 0)->property("selected").toBool());
  QTest::mouseClick(find_widget(w, "top-tab-2", 2), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(h.window->page_area()->current_page()->objectName(), "page-package");
}

// Walks one window through the life of the project menu: open, remove a row, close by a press
// outside, open again, choose a project. The steps build on each other, so moving one changes what
// the later checks start from.
TEST(MainWindow, ProjectMenuRowsRemoveAndPresses) {
  // The harness has to exist before the settings can be written, because they contain the paths of
  // the projects it makes. start() comes after the write, so the app begins with these three
  // recent projects and the first one open.
  WindowHarness h0;
  auto current = h0.make_project("current", R"({"windowTitle": "My Game"})");
  auto other = h0.make_project("other-game");
  std::string settings = R"({"locale": "enUs", "recentProjects": [")" + current.string() + R"(", ")" +
                         other.string() + R"(", "/nowhere/lost"]})";
  h0.home.write(".kivo/devtool.json", settings);
  h0.start();
  auto& h = h0;
  QWidget* w = h.window.get();
  auto* picker = find_widget(w, "btn-project-picker");
  EXPECT_EQ(picker->findChild<TextLabel*>()->text(), "My Game");

  QTest::mouseClick(picker, Qt::LeftButton);
  h.settle();
  ASSERT_EQ(h.app->open_popup, popup::project_menu);
  PopupHost* host = h.window->tab_bar()->project_menu();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->animation()->objectName(), "popover-project-anim");
  EXPECT_EQ(host->animation()->duration(), 110);
  // 110 is the whole duration, so this puts the popup in its end position; the geometry below
  // would otherwise depend on how far the animation had run.
  host->animation()->setCurrentTime(110);
  h.settle();
  QWidget* panel = find_widget(w, "popover-project-menu");
  ASSERT_NE(panel, nullptr);
  // Just under the picker: 33 px below the picker group's top, at its left.
  QPoint picker_at = picker->mapTo(w, QPoint());
  EXPECT_EQ(panel->mapTo(w, QPoint()).x(), picker_at.x());
  EXPECT_EQ(panel->mapTo(w, QPoint()).y(), picker_at.y() + 33);
  EXPECT_GE(panel->width(), 320);
  EXPECT_TRUE(picker->property("selected").toBool());

  auto* row0 = find_widget(w, "recent-proj-item-0", 0);
  ASSERT_NE(row0, nullptr);
  EXPECT_TRUE(row0->property("selected").toBool());
  EXPECT_EQ(find_widget(w, "recent-proj-remove-0", 0), nullptr) << "the open project cannot be removed";
  auto* row1 = find_widget(w, "recent-proj-item-1", 1);
  ASSERT_NE(row1, nullptr);
  // A project made without a windowTitle is listed under its folder name, with the full path after
  // it. The comparison also fixes the order of the two labels within the row.
  std::vector<std::string> titles;
  for (auto* l : row1->findChildren<TextLabel*>()) titles.push_back(l->text());
  EXPECT_EQ(titles, (std::vector<std::string>{"other-game", other.string()}));
  ASSERT_NE(find_widget(w, "menu-new-project"), nullptr);
  ASSERT_NE(find_widget(w, "menu-open-project"), nullptr);
  // Top to bottom: the section label, the recent rows, then the two actions.
  auto top_of = [&](QWidget* x) { return x->mapTo(panel, QPoint()).y(); };
  TextLabel* section = nullptr;
  for (auto* l : panel->findChildren<TextLabel*>())
    if (l->text() == "Recent Projects") section = l;
  ASSERT_NE(section, nullptr);
  EXPECT_LT(top_of(section), top_of(row0));
  EXPECT_LT(top_of(row0), top_of(find_widget(w, "menu-new-project")));
  EXPECT_LT(top_of(find_widget(w, "menu-new-project")), top_of(find_widget(w, "menu-open-project")));
  // adjusted(8, 4, -8, -4) takes 8 px off the left and right and 4 px off the top and bottom: a
  // label of 100 by 20 would keep 84 by 12 for its text.
  EXPECT_EQ(section->contentsRect(), section->rect().adjusted(8, 4, -8, -4)) << "its 8/4 padding";
  h.picture("main-window-project-menu");

  // A press inside the menu keeps it open; the remove button rewrites devtool.json.
  press_at(panel, QPoint(2, 2));  // the panel's own padding
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::project_menu);
  // Row 2 is the path /nowhere/lost, so a project whose folder does not exist can still be taken
  // off the list.
  QTest::mouseClick(find_widget(w, "recent-proj-remove-2", 2), Qt::LeftButton);
  h.settle();
  // The list is read back through load_global_config and not from the app's state, so the removal
  // has to be in the settings file.
  EXPECT_EQ(load_global_config().recent_projects, (std::vector<std::filesystem::path>{current, other}));
  EXPECT_EQ(h.app->open_popup, popup::project_menu) << "removing keeps the menu";
  EXPECT_EQ(find_widget(w, "recent-proj-item-2", 2), nullptr);
  EXPECT_EQ(*h.app->project_dir(), current) << "the project is not opened";

  // A press outside closes it.
  press_at(h.window->page_area(), QPoint(300, 300));
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::none);
  // The accessor gives null while the menu is closed. The menu is fetched anew after the next
  // opening instead of going on with `host` from the first one.
  EXPECT_EQ(h.window->tab_bar()->project_menu(), nullptr);

  // A recent row opens its project.
  QTest::mouseClick(picker, Qt::LeftButton);
  h.settle();
  h.window->tab_bar()->project_menu()->animation()->setCurrentTime(110);
  h.settle();
  QTest::mouseClick(find_widget(w, "recent-proj-item-1", 1), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(*h.app->project_dir(), other);
  EXPECT_EQ(h.app->open_popup, popup::none);
}

// Without recent projects the menu still opens, with a "-" in place of the rows, and its actions
// still work: choosing one closes the menu and opens the dialog.
TEST(MainWindow, EmptyRecentListShowsDash) {
  WindowHarness h;
  h.start();
  h.app->on_project_picker_toggle();
  h.settle();
  QWidget* panel = find_widget(h.window.get(), "popover-project-menu");
  ASSERT_NE(panel, nullptr);
  TextLabel* dash = nullptr;
  for (auto* l : panel->findChildren<TextLabel*>())
    if (l->text() == "-") dash = l;
  ASSERT_NE(dash, nullptr);
  EXPECT_EQ(dash->contentsRect(), dash->rect().adjusted(8, 6, -8, -6)) << "its 8/6 padding";
  EXPECT_GE(dash->width(), dash->sizeHint().width());
  QTest::mouseClick(find_widget(h.window.get(), "menu-new-project"), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::new_project);
  EXPECT_EQ(h.app->open_popup, popup::none);
}

TEST(MainWindow, DrawerOpensWithAnimationAndClosesAtOnce) {
  WindowHarness h;
  h.start();
  QWidget* w = h.window.get();
  auto* toggle = find_widget(w, "btn-toggle-output");
  ASSERT_NE(toggle, nullptr);
  // The icon is looked up at every call, so each check sees the one shown at that moment.
  auto chevron = [&] { return toggle->findChild<IconWidget*>()->icon(); };
  EXPECT_EQ(chevron(), Icon::chevron_up);
  EXPECT_FALSE(h.window->drawer()->isVisible());
  // Logged while the drawer is still hidden: the list must show lines that came in before it was
  // opened. The later count of 1 also means that starting and opening add no lines of their own.
  h.app->log_line(LogLevel::info, "first line");
  QTest::mouseClick(toggle, Qt::LeftButton);
  h.settle();
  OutputDrawer* drawer = h.window->drawer();
  EXPECT_TRUE(drawer->isVisible());
  ASSERT_NE(drawer->animation(), nullptr);
  EXPECT_EQ(drawer->animation()->objectName(), "output-drawer-anim");
  EXPECT_EQ(drawer->animation()->duration(), 140);
  // Half of 140 ms with a cubic ease-out: the part still missing is 0.5 cubed, or 0.125, so the
  // height is 150 * 0.875 = 131.25, rounded to 131.
  drawer->animation()->setCurrentTime(70);
  EXPECT_EQ(drawer->height(), static_cast<int>(std::lround(150 * (1 - 0.125))));
  // The chevron follows the open state and not the animation, so it has turned while the drawer is
  // still growing.
  EXPECT_EQ(chevron(), Icon::chevron_down);
  drawer->animation()->setCurrentTime(140);
  h.settle();
  EXPECT_EQ(drawer->height(), 150);
  auto* list = drawer->findChild<LogListWidget*>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->model().lines().size(), 1u);
  h.picture("main-window-drawer");
  QTest::mouseClick(find_widget(w, "btn-clear-logs"), Qt::LeftButton);
  h.settle();
  // Clearing empties the app's own log, not just the widget's view of it, and leaves the drawer
  // open.
  EXPECT_TRUE(h.app->log_list->lines().empty());
  EXPECT_TRUE(drawer->isVisible());
  QTest::mouseClick(find_widget(w, "btn-close-output"), Qt::LeftButton);
  h.settle();
  EXPECT_FALSE(drawer->isVisible()) << "closing removes it at once";
  EXPECT_EQ(chevron(), Icon::chevron_up);
}

TEST(MainWindow, StatusDotLooks) {
  WindowHarness h;
  h.start();
  QWidget* w = h.window.get();
  // Looked up anew each time because no widget of this name is found while a task runs; the busy
  // dot takes its place until the task is cleared.
  auto dot = [&] { return find_widget(w, "status-dot"); };
  ASSERT_NE(dot(), nullptr);
  EXPECT_EQ(dot()->property("dotColor").toString(), "success");
  EXPECT_FALSE(dot()->property("pulsing").toBool());
  h.app->log_line(LogLevel::error, "boom");
  h.settle();
  EXPECT_EQ(dot()->property("dotColor").toString(), "destructive");
  auto ctx = h.app->begin_active_task("Working");
  h.settle();
  EXPECT_EQ(dot(), nullptr);
  auto* busy = find_widget(w, "status-busy-dot");
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->property("dotColor").toString(), "info");
  EXPECT_TRUE(busy->property("pulsing").toBool());
  auto* pulse = busy->findChild<QVariantAnimation*>();
  ASSERT_NE(pulse, nullptr);
  EXPECT_EQ(pulse->objectName(), "status-busy-dot");
  // In Qt a loop count of -1 repeats until the animation is stopped, so the pulse lasts as long as
  // the task does.
  EXPECT_EQ(pulse->loopCount(), -1);
  h.app->clear_active_task(ctx.task_id);
  h.settle();
  EXPECT_EQ(find_widget(w, "status-busy-dot"), nullptr);
  EXPECT_EQ(dot()->property("dotColor").toString(), "success") << "the begin cleared the error colour";
}

TEST(MainWindow, TaskPanelTextsBarAndCancel) {
  WindowHarness h;
  h.start();
  EXPECT_FALSE(h.window->task_panel()->isVisible());
  auto ctx = h.app->begin_active_task("Downloading 1.2.0...");
  struct Case {
    std::optional<TaskProgress> progress;
    const char* text;
    float fraction;
  };
  // Sizes count in steps of 1024: 1023 stays in bytes, 524288 is 512.0 KB and 2097152 is 2.0 MB, a
  // fraction of 0.25. With no total the bar stands at one half. A total of 0 gives no text and an
  // empty bar instead of a division by zero. 300 of 100 gives 3.0, as the fraction itself is not
  // capped.
  const Case cases[] = {
      {std::nullopt, "", 0.0f},
      {TaskProgress{1023, std::nullopt}, "1023 B", 0.5f},
      {TaskProgress{524288, 2097152}, "512.0 KB / 2.0 MB", 0.25f},
      {TaskProgress{4, 0}, "", 0.0f},
      {TaskProgress{300, 100}, "300 B / 100 B", 3.0f},
  };
  for (const auto& c : cases) {
    // The field is written directly, so notify() is needed to tell the window that there is
    // something to sync.
    h.app->active_task_progress = c.progress;
    h.app->notify();
    h.settle();
    EXPECT_TRUE(h.window->task_panel()->isVisible());
    EXPECT_EQ(h.window->task_panel()->progress_label()->text(), c.text);
    EXPECT_FLOAT_EQ(h.window->task_panel()->bar()->fraction(), c.fraction);
  }
  // Relies on the last case, 300 of 100, still being in place: the fraction is 3.0 but the filled
  // part ends at the bar's width.
  EXPECT_EQ(h.window->task_panel()->bar()->fill_width(), h.window->task_panel()->bar()->width()) << "beyond the total: full";
  h.app->active_task_progress = TaskProgress{524288, 2097152};
  h.app->notify();
  h.picture("main-window-task-panel");
  auto* cancel = find_widget(h.window.get(), "btn-cancel-active");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->property("variant").toString(), "secondary");
  EXPECT_EQ(cancel->height(), 26) << "small";
  QTest::mouseClick(cancel, Qt::LeftButton);
  h.settle();
  // Cancelling only marks the task's context. The panel goes when clear_active_task is called with
  // the task's id, which is why the two are checked apart.
  EXPECT_TRUE(ctx.is_cancelled());
  EXPECT_FALSE(cancel->isVisible()) << "the button goes at once";
  EXPECT_TRUE(h.window->task_panel()->isVisible()) << "the panel stays until the task ends";
  h.app->clear_active_task(ctx.task_id);
  h.settle();
  EXPECT_FALSE(h.window->task_panel()->isVisible());
}

TEST(MainWindow, PicturesInDarkThemes) {
  for (const char* theme : {"dark", "oneDark"}) {
    WindowHarness h(std::string(R"({"locale": "enUs", "theme": ")") + theme + "\"}");
    // The theme is chosen from the loaded settings, so the harness with its theme setting has to
    // be made first, and the theme is in place before the window starts.
    set_current_theme(Theme::from_setting(load_global_config().theme, Appearance::light));
    auto p = h.make_project("game", R"({"windowTitle": "Night Game"})");
    h.home.write(".kivo/devtool.json", std::string(R"({"locale": "enUs", "theme": ")") + theme +
                                           R"(", "recentProjects": [")" + p.string() + "\"]}");
    h.start();
    auto ctx = h.app->begin_active_task("Installing managed Node.js LTS...");
    h.app->active_task_progress = TaskProgress{1048576, 4194304};
    h.app->on_toggle_output_drawer_click();
    h.settle();
    // Jumps to the end of the opening so that the picture shows the drawer at full height.
    h.window->drawer()->animation()->setCurrentTime(140);
    h.picture(std::string("main-window-") + theme);
    h.app->clear_active_task(ctx.task_id);
  }
}

}  // namespace
}  // namespace kivo::gui

namespace kivo::gui {
namespace {

TEST(MainWindow, LocaleSwitchChangesTextsAtNextSync) {
  test::WindowHarness h;
  h.start();
  h.app->on_toggle_output_drawer_click();
  h.settle();
  // Only the setting in memory changes and the window is not rebuilt, so texts it already shows
  // must be set again during the sync. The drawer was opened beforehand so that its button is
  // covered as well.
  h.app->settings.locale = Locale::en_us;
  h.app->notify();
  h.settle();
  QWidget* w = h.window.get();
  EXPECT_EQ(tab_labels(w), (std::vector<std::string>{"Development", "Debug", "Engine", "Package"}));
  EXPECT_EQ(kivo::test::find_widget(w, "btn-toggle-output")->findChild<TextLabel*>()->text(), "Tasks & Output");
  EXPECT_EQ(kivo::test::find_widget(w, "btn-clear-logs")->findChild<TextLabel*>()->text(), "Clear");
  EXPECT_EQ(kivo::test::find_widget(w, "btn-project-picker")->findChild<TextLabel*>()->text(), "Select Project");
}

}  // namespace
}  // namespace kivo::gui

namespace kivo::gui {
namespace {

TEST(MainWindow, TitleRowSpacersOnlyOutsideFullScreen) {
  test::WindowHarness h;
  h.start();
  auto* row = h.window->title_row();
  // Spacers are recognised by their width of 74 among the row's direct children; if that width
  // changes, this number has to change with it.
  auto spacers = [&] {
    int visible = 0;
    for (auto* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->width() == 74 && child->isVisible()) ++visible;
    return visible;
  };
  EXPECT_EQ(row->height(), 32);
  EXPECT_EQ(spacers(), 2);
  h.window->showFullScreen();
  h.settle();
  // Some platforms do not grant full screen. The row then rightly keeps both spacers, and the
  // checks below would have nothing to test.
  if (!h.window->isFullScreen()) GTEST_SKIP() << "the platform keeps the window windowed";
  EXPECT_EQ(spacers(), 0);
  h.window->showNormal();
  h.settle();
  EXPECT_EQ(spacers(), 2);
}

}  // namespace
}  // namespace kivo::gui
