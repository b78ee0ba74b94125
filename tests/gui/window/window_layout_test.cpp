// The window keeps its size whatever the page area holds, and long or
// multi-line messages stay readable in the status line and the drawer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/runtime_config_actions.hpp"
#include "gui/app/dialogs/settings_actions.hpp"
#include "gui/base/platform.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/log_list.hpp"
#include "gui/ui/theme_style.hpp"
#include "gui/window/main_window.hpp"
#include "gui/views/window_frame.hpp"
#include "service/settings.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// Measures the window's widgets and reads its pixels in its fullest state, and checks that its
// texts follow the locale. The layout tests begin with fill_window, which opens a project, starts
// a task and opens the drawer; they then keep the task to test its panel or end it to free the
// status line. After a change of state h.settle() lets the layout catch up, so it comes before the
// measurements. Animations are moved by hand, which keeps the results independent of the clock.
const char* const k_mismatch =
    "SHA-256 mismatch for /home/author/projects/a-very-long-project-name/.kivo/engine/1.2.0/linux-amd64.tar.zst\n"
    "expected: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
    "actual:   e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The window with a project open, a task running and the drawer open: the tallest it gets.
// The task's context; the test ends the task with it.
TaskContext fill_window(WindowHarness& h) {
  auto project = h.make_project("a-very-long-project-name", R"({"windowTitle": "Chronicles of the Long Road"})");
  h.start();
  h.app->open_project(project);
  h.settle();
  // The returned context carries the id that clear_active_task needs to end this task.
  TaskContext ctx = h.app->begin_active_task("Downloading 1.2.0 for linux-amd64, macos-arm64, windows-amd64...");
  // A quarter done: 1048576 of 4194304 bytes.
  h.app->active_task_progress = TaskProgress{1048576, 4194304};
  h.app->log_line(LogLevel::info, "Fetching manifest: https://cdn.example-games.com/kivo/releases/stable/versions.json");
  h.app->log_line(LogLevel::error, k_mismatch);
  h.app->on_toggle_output_drawer_click();
  h.settle();
  // Sets the drawer's animation to 140 ms directly, so no real time has to pass before the drawer
  // is measured.
  h.window->drawer()->animation()->setCurrentTime(140);
  h.settle();
  return ctx;
}

TEST(WindowLayout, TaskPanelAndDrawerFitTheWindowOnEveryPage) {
  WindowHarness h(R"({"locale": "enUs"})");
  TaskContext task = fill_window(h);
  for (auto page : {ActivePage::development, ActivePage::engine, ActivePage::package, ActivePage::debug}) {
    SCOPED_TRACE(static_cast<int>(page));
    h.app->on_top_tab_click(page);
    h.settle();
    // A top-level window cannot be smaller than its minimum, so a page that raised it above
    // k_height would push the window taller.
    EXPECT_LE(h.window->minimumSizeHint().height(), MainWindow::k_height);
    EXPECT_LE(h.window->minimumHeight(), MainWindow::k_height);
    EXPECT_EQ(h.window->size(), QSize(MainWindow::k_width, MainWindow::k_height));
    QWidget* status = find_widget(h.window.get(), "status-bar");
    ASSERT_NE(status, nullptr);
    // QRect::bottom() is top + height - 1, so a bar flush with the lower edge of a 740 px window
    // ends at 739.
    EXPECT_EQ(status->geometry().bottom(), MainWindow::k_height - 1);
    EXPECT_EQ(h.window->drawer()->height(), OutputDrawer::k_height);
    EXPECT_TRUE(find_widget(h.window.get(), "btn-toggle-output")->isVisible());
    // The page is cut at the bottom of its area, not squeezed into it.
    auto* area = qobject_cast<PageArea*>(find_widget(h.window.get(), "page-area"));
    ASSERT_NE(area, nullptr);
    QWidget* shown = area->current_page();
    // A page taller than its area keeps its full minimum height. With its top left corner fixed at
    // the padding, what does not fit is lost at the bottom.
    EXPECT_GE(shown->height(), shown->minimumSizeHint().height());
    EXPECT_EQ(shown->mapTo(area, QPoint(0, 0)), QPoint(PageArea::k_padding, PageArea::k_padding));
  }
  h.app->on_top_tab_click(ActivePage::development);
  h.picture("window-task-panel-and-drawer");
  h.app->clear_active_task(task.task_id);
}

TEST(WindowLayout, MultiLineMessagesAreReadableInTheStatusLineAndTheDrawer) {
  WindowHarness h(R"({"locale": "enUs"})");
  TaskContext task = fill_window(h);
  // The task is ended and the error logged again, so that the status line has the message to show
  // and not the task.
  h.app->clear_active_task(task.task_id);
  h.app->log_line(LogLevel::error, k_mismatch);
  h.settle();
  // The status line shows the message on its one line; every line of it stays in the drawer.
  auto* status = find_widget(h.window.get(), "status-bar");
  std::vector<std::string> shown;
  // The status bar can hold several labels, so the texts are collected and the message is looked
  // for among them.
  for (auto* label : status->findChildren<TextLabel*>()) shown.push_back(label->text());
  // Each line break becomes one space, while the three spaces after "actual:" stay as they are.
  const std::string joined =
      "SHA-256 mismatch for /home/author/projects/a-very-long-project-name/.kivo/engine/1.2.0/linux-amd64.tar.zst "
      "expected: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 "
      "actual:   e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_NE(std::find(shown.begin(), shown.end(), joined), shown.end());
  EXPECT_EQ(h.app->status_text, k_mismatch) << "the state keeps the message as it came";
  auto* list = h.window->drawer()->findChild<LogListWidget*>();
  ASSERT_NE(list, nullptr);
  // The error was logged last, so its row is the last one.
  const std::size_t last = list->model().lines().size() - 1;
  const int one = list->row_height();
  const int line_height = QFontMetrics(ui_font(12)).height();
  const auto& lines = list->model().lines();
  // Turns the iterator into an index. If nothing matches, the index equals the size, which the
  // assertion below catches.
  const auto fetch = static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), [](const LogLine& l) {
                                                return l.text.starts_with("Fetching manifest");
                                              }) - lines.begin());
  ASSERT_LT(fetch, lines.size());
  EXPECT_EQ(list->row_top(fetch + 1) - list->row_top(fetch), one) << "a message of one line";
  // A row's height is the next row's top minus its own, so row_top must also accept the index just
  // past the last row. The first text line is part of the normal row height; the other two add one
  // line height each.
  EXPECT_EQ(list->row_top(last + 1) - list->row_top(last), one + 2 * line_height) << "three text lines";
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  h.settle();
  h.picture("window-multi-line-error");
}

TEST(WindowLayout, ScrollBarsAreDrawnFromTheTheme) {
  struct Case {
    const char* name;
    Theme theme;
  };
  const Case cases[] = {{"light", Theme::light()},
                        {"dark", Theme::dark()},
                        {"solarized-light", Theme::solarized_light()},
                        {"one-dark", Theme::one_dark()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHarness h(R"({"locale": "enUs"})");
    TaskContext task = fill_window(h);
    h.app->clear_active_task(task.task_id);
    // Forty more lines overflow the drawer, which makes its scroll bar visible.
    for (int i = 0; i < 40; ++i) h.app->log_line(LogLevel::info, "Downloading chunk " + std::to_string(i) + " of 40");
    apply_theme(c.theme);
    h.settle();
    auto* list = h.window->drawer()->findChild<LogListWidget*>();
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), ThemeStyle::k_extent);
    // Every pixel of the bar is the drawer's card colour or the theme's thumb colour (blended at the edges).
    // Every pixel of a bar is its surface's colour or the theme's thumb colour (blended at the edges).
    auto strays = [&](QScrollBar* shown, const Hsla& surface_colour) {
      // Grabs from the window and not from the bar, so the picture includes whatever is painted
      // behind the bar.
      const QImage shot = h.window->grab(QRect(shown->mapTo(h.window.get(), QPoint()), shown->size())).toImage();
      const QColor surface = to_qcolor(surface_colour);
      const QColor thumb = to_qcolor(c.theme.input_border);
      // Accepts values between the two colours, in either order because a thumb may be lighter or
      // darker than its surface, with 2 to spare for rounding. For 200 and 240 that is 198 to 242.
      auto between = [](int v, int a, int b) { return v >= std::min(a, b) - 2 && v <= std::max(a, b) + 2; };
      int count = 0;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QColor p = shot.pixelColor(x, y);
          // One channel out of range is enough to count the pixel as a stray.
          if (!between(p.red(), surface.red(), thumb.red()) || !between(p.green(), surface.green(), thumb.green()) ||
              !between(p.blue(), surface.blue(), thumb.blue()))
            ++count;
        }
      return count;
    };
    EXPECT_EQ(strays(bar, c.theme.card), 0) << "the drawer";
    h.picture(std::string("window-drawer-scroll-bar-") + c.name);
    // The runtime configuration's body is taller than its 520 px scroll area.
    open_runtime_config_dialog(*h.app);
    h.settle();
    // Moves every animation to its end, so the dialog is compared in its final colours and
    // position and not halfway through a fade.
    for (auto* a : h.window->findChildren<QVariantAnimation*>()) a->setCurrentTime(a->duration());
    h.settle();
    QScrollArea* scroll = nullptr;
    // The scroll area is found by the start of its object name. The pointer stays null if there is
    // none, and the assertion below stops the test before it is used.
    for (auto* area : h.window->findChildren<QScrollArea*>())
      if (area->objectName().startsWith("cfg-modal-scroll")) scroll = area;
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(strays(scroll->verticalScrollBar(), c.theme.background), 0) << "the configuration dialog";
    // And the dialog's body shows the panel's background, not the palette's.
    const QPoint corner = scroll->viewport()->mapTo(h.window.get(), QPoint(4, 4));
    EXPECT_EQ(h.window->grab(QRect(corner, QSize(1, 1))).toImage().pixelColor(0, 0).rgb(),
              to_qcolor(c.theme.background).rgb());
    h.picture(std::string("window-dialog-scroll-bar-") + c.name);
  }
}

TEST(WindowLanguage, SystemTitleAndQtsOwnTextsFollowTheLocale) {
  WindowHarness h;  // Chinese by default
  h.start();
  EXPECT_EQ(h.window->windowTitle().toStdString(), "Kivo开发工具");
  // This text belongs to Qt, so it is Chinese only while a translation for Qt's own texts is
  // installed.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "查找范围：");
  // The real folder picker: a child of the window, modal to it, in Chinese.
  auto picker = make_dialog_folder_picker(h.window.get());
  // The outer optional tells whether the callback has run, the inner one whether a folder was
  // chosen. Cancelling must therefore give a set outer value that holds an empty inner one.
  std::optional<std::optional<std::filesystem::path>> answer;
  picker->pick_folder("选择父目录", h.root.path(), [&](std::optional<std::filesystem::path> p) { answer = p; });
  h.settle();
  auto* dialog = h.window->findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), h.window.get());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  kivo::test::save_picture(dialog, "folder-picker-zhCn");
  // Rejecting the dialog stands for the user's cancel and must still call the callback.
  dialog->reject();
  h.settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());

  on_locale_option_click(*h.app, Locale::en_us);
  h.settle();
  EXPECT_EQ(h.window->windowTitle().toStdString(), "Kivo Devtool");
  // Without a translation, translate() returns the source text, so English shows that the Chinese
  // one no longer applies.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "Look in:");
  // Switching back checks that the Chinese title returns after the locale has been changed once.
  on_locale_option_click(*h.app, Locale::zh_cn);
  h.settle();
  EXPECT_EQ(h.window->windowTitle().toStdString(), "Kivo开发工具");
}

}  // namespace
}  // namespace kivo::gui
