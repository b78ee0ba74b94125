// The window with the data users have: long paths ending in Chinese folder names, many
// platforms, long titles and addresses. No text changes the window's size; data is cut with
// "…" inside its row; fixed parts keep their room down to the minimum window size; lines are as
// tall as the fonts that draw them.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/log_list.hpp"
#include "gui/views/pages/debug_page.hpp"
#include "gui/views/title_bar.hpp"
#include "gui/views/window_frame.hpp"
#include "gui/window/main_window.hpp"
#include "service/util/shared_library.hpp"
#include "support/http_server.hpp"
#include "support/widgets.hpp"
#include "views/pages/pages_test_support.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;
using kivo::test::find_widget;
using test::WindowHarness;

// Used for a path that appears only in a log line, so no folder of this name has to exist on disk.
constexpr const char* k_chinese_folder = "我的视觉小说工程";

// Every text label shown in the window that is wider than the room it was given.
std::vector<std::string> squeezed_fixed_labels(QWidget* root) {
  std::vector<std::string> out;
  for (auto* label : root->findChildren<TextLabel*>()) {
    // Clipped labels are left out because they hold data and may be cut; what remains is fixed
    // text, which must fit. isVisibleTo also leaves out labels on pages that are not showing.
    if (!label->isVisibleTo(root) || label->is_clipped() || label->text().empty()) continue;
    // A label that wants 60 px and got 55 is reported by its text, so a failed comparison with the
    // empty list names the labels at fault.
    if (label->width() < label->sizeHint().width()) out.push_back(label->text());
  }
  return out;
}

// Can be called whether or not the drawer is open: the toggle would close an open one, so it is
// used only when the drawer is shut. The first settle lets the window act on the toggle, and only
// then is the animation, if there is one, moved to its end.
void open_drawer(WindowHarness& h) {
  if (!h.app->output_drawer_open) h.app->on_toggle_output_drawer_click();
  h.settle();
  if (auto* animation = h.window->drawer()->animation()) animation->setCurrentTime(OutputDrawer::k_open_ms);
  h.settle();
}

TEST(RealDataLayout, LongTextsNeverWidenTheWindowAndFixedPartsReadAtTheMinimumSize) {
  for (const char* locale : {"zhCn", "enUs"}) {
    SCOPED_TRACE(locale);
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    const fs::path project = h.make_long_chinese_folder();
    // The long title is written before the project is opened, so it is there when the project is
    // read.
    h.root.write(project / "index.json",
                 R"({"windowTitle": "Chronicles of the Long Road: The Complete Edition with Every Chapter"})");
    h.start();
    h.app->open_project(project);
    h.settle();
    // Every data text at its longest at once: the task label, the status line, the drawer.
    const std::string extracting = "Extracting to " + project.string() + "/.kivo/engine/0.14.0/web-universal";
    TaskContext task = h.app->begin_active_task("Downloading 0.14.0...");
    // Replaces the short label the task began with by one that holds the whole project path, far
    // wider than the panel can show.
    h.app->active_task_label = extracting;
    h.app->active_task_progress = TaskProgress{1048576, 4194304};
    h.app->log_line(LogLevel::info, extracting);
    open_drawer(h);
    for (auto page : {ActivePage::development, ActivePage::engine, ActivePage::package, ActivePage::debug}) {
      SCOPED_TRACE(static_cast<int>(page));
      h.app->on_top_tab_click(page);
      h.settle();
      // Compared for equality on every page: a long text that pushed the window wider by a single
      // pixel would fail here.
      EXPECT_EQ(h.window->size(), QSize(MainWindow::k_width, MainWindow::k_height));
      EXPECT_EQ(h.window->minimumSize(), QSize(MainWindow::k_min_width, MainWindow::k_min_height));
      // What the window's parts need at least comes from their fixed parts: it fits the minimum.
      EXPECT_LE(h.window->layout()->minimumSize().width(), MainWindow::k_min_width);
    }
    // Takes the first label in the panel to be the task label; the text check that follows
    // confirms it is the right one.
    const auto* label = h.window->task_panel()->findChildren<TextLabel*>().front();
    EXPECT_EQ(label->text(), extracting);
    // Being clipped means that the label may be narrower than its text; the next check shows that
    // here it really is.
    EXPECT_TRUE(label->is_clipped());
    EXPECT_LT(label->width(), label->sizeHint().width()) << "the label is cut inside its row";
    for (const char* id : {"btn-cancel-active", "btn-toggle-output", "btn-clear-logs", "btn-open-settings"}) {
      QWidget* w = find_widget(h.window.get(), id);
      ASSERT_NE(w, nullptr) << id;
      EXPECT_TRUE(w->isVisible()) << id;
      // Maps the widget's right edge into the window. A fixed button pushed out by the long texts
      // would still count as visible, so its position is checked too.
      EXPECT_LE(w->mapTo(h.window.get(), QPoint(w->width(), 0)).x(), MainWindow::k_width) << id << " is off the window";
    }
    h.app->on_top_tab_click(ActivePage::development);
    h.settle();
    h.picture(std::string("real-data-long-task-label-") + locale);

    // The smallest window: every tab, button and heading still has its room.
    h.window->resize(400, 300);
    h.settle();
    // Qt raises a requested size to the window's minimum, so asking for 400 by 300 ends at exactly
    // the minimum size.
    EXPECT_EQ(h.window->size(), QSize(MainWindow::k_min_width, MainWindow::k_min_height));
    for (auto page : {ActivePage::development, ActivePage::engine, ActivePage::package, ActivePage::debug}) {
      SCOPED_TRACE(static_cast<int>(page));
      h.app->on_top_tab_click(page);
      h.settle();
      EXPECT_EQ(squeezed_fixed_labels(h.window.get()), std::vector<std::string>{});
      // The tabs stand side by side without overlapping.
      int right = 0;
      // Each tab's left edge is held against the right edge of the one before, so the keys must be
      // in display order: 0, 3, 1, 2. Starting from 0 also keeps the first tab from beginning left
      // of the window.
      for (std::uint64_t key : {0, 3, 1, 2}) {
        QWidget* tab = find_widget(h.window.get(), "top-tab-" + std::to_string(key));
        ASSERT_NE(tab, nullptr);
        const QRect r(tab->mapTo(h.window.get(), QPoint(0, 0)), tab->size());
        EXPECT_GE(r.left(), right);
        right = r.right();
      }
    }
    h.app->on_top_tab_click(ActivePage::development);
    h.settle();
    h.picture(std::string("real-data-minimum-size-") + locale);
    h.app->clear_active_task(task.task_id);
  }
}

// Fills the debug page with everything that takes height at once: the attach row, a screenshot,
// results, thirty log lines and the open drawer. It then checks which parts keep their size and
// which part gives way, first at the usual window size and then in a taller window.
TEST(RealDataLayout, DebugPropertiesCardKeepsItsRoomWithScreenshotAttachRowAndDrawer) {
  for (const char* locale : {"zhCn", "enUs"}) {
    SCOPED_TRACE(locale);
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    h.app->on_top_tab_click(ActivePage::debug);
    // The session and its events are put into the app by hand, in the order started, ready, logs,
    // so the page looks attached without an engine process.
    h.app->debug_session = std::make_shared<pages::IdleSession>();
    h.app->debug_mode = DebugSessionMode::attach;
    h.app->debug.apply(debug_event::SessionStarted{
        6321, std::nullopt,
        "ws://127.0.0.1:6321/debug/ws?sessionId=4f9c2a7e-8b31-4d6f-a2c5-9e0b7d1f3a68&role=engine"});
    h.app->debug.apply(debug_event::EngineReady{});
    // Every fifth entry is a warning, so 5, 10, 15, 20, 25 and 30 are, and the other 24 are info
    // lines.
    for (std::uint64_t i = 1; i <= 30; ++i)
      h.app->debug.apply(debug_event::EngineLog{EngineLogEntry{i, i % 5 ? "info" : "warn", "kivo::stage",
                                                               "frame " + std::to_string(i) + " presented in 16.6 ms"}});
    h.app->eval_result = "{\n  \"width\": 1280,\n  \"height\": 720\n}";
    h.app->node_props = "{\n  \"id\": 2,\n  \"type\": \"Sprite\",\n  \"label\": \"bg\"\n}";
    const auto bytes = pages::webp_bytes(1280, 720);
    // Both screenshot fields get the same bytes, and the caption repeats the 1280 by 720 of the
    // image made above.
    h.app->screenshot_bytes = bytes;
    h.app->screenshot_image = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    h.app->screenshot_caption = "1280x720 webp";
    h.app->notify();
    open_drawer(h);
    // The height checks below hold only for this window size, so the test stops here if it
    // differs.
    ASSERT_EQ(h.window->size(), QSize(1160, 740));
    ASSERT_TRUE(pages::visible(h.window.get(), "dbg-copy-ep"));
    QWidget* props = find_widget(h.window.get(), "dbg-eval-scroll");
    ASSERT_NE(props, nullptr);
    auto* page = h.window->findChild<pages::DebugPage*>();
    ASSERT_NE(page, nullptr);
    // The properties card is the eval row's card.
    QWidget* card = find_widget(h.window.get(), "dbg-run-eval")->parentWidget()->parentWidget();
    // The card is reached from the run button by going up two parents. Another layer between them
    // would make these checks measure a different widget.
    EXPECT_GE(card->height(), 180);
    EXPECT_GE(card->height(), card->minimumSizeHint().height());
    QWidget* shot = find_widget(h.window.get(), "dbg-save-shot");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(page->screenshot_view()->height(), 130) << "the screenshot does not shrink";
    // What does not fit is cut at the bottom of the main area: the column stays at its minimum.
    QWidget* column = find_widget(h.window.get(), "dbg-right-column");
    ASSERT_NE(column, nullptr);
    // `inner` carries the column's content at the height it needs, and `column` is the part of it
    // on show. The difference between their heights is what gets cut.
    QWidget* inner = column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).front();
    EXPECT_GE(inner->height(), inner->minimumSizeHint().height());
    EXPECT_GT(inner->height(), column->height()) << "at 1160×740 the logs card is cut, not squeezed";
    h.picture(std::string("real-data-debug-1160x740-") + locale);
    // With room enough (the drawer closed), nothing is cut and the card grows.
    h.app->on_toggle_output_drawer_click();
    h.window->resize(1160, 1000);
    h.settle();
    // The window is 260 px taller and the closed drawer gives back its room as well, so the
    // content now fits exactly and the card can grow past its 180 px.
    EXPECT_EQ(inner->height(), column->height());
    EXPECT_GT(card->height(), 180);
    h.picture(std::string("real-data-debug-1160x1000-") + locale);
  }
}

TEST(RealDataLayout, SixPlatformBadgesWrapWithTheirWholeText) {
  WindowHarness h(R"({"locale": "enUs"})");
  const auto project = h.make_project("game");
  // Written before the project is opened, so the engine page finds the active version with its six
  // platforms; with the channel badge this makes the seven labels expected below.
  h.root.write("game/.kivo/engine/meta.json", R"({
  "active": {"version": "0.14.0", "channel": "stable"},
  "downloads": {"0.14.0": {"channel": "stable", "publishedAt": "2026-01-01T00:00:00Z", "platforms": {
    "android-aarch64": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"},
    "linux-amd64": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"},
    "macos-aarch64": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"},
    "macos-amd64": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"},
    "web-universal": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"},
    "windows-amd64": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"}}}}
})");
  h.start();
  h.app->open_project(project);
  h.app->on_top_tab_click(ActivePage::engine);
  h.settle();
  QWidget* row = find_widget(h.window.get(), "eng-badges");
  ASSERT_NE(row, nullptr);
  std::vector<TextLabel*> labels;
  for (auto* label : row->findChildren<TextLabel*>())
    if (label->isVisibleTo(row)) labels.push_back(label);
  ASSERT_EQ(labels.size(), 7U) << "the channel and six platforms";
  // Badges on one line share the same top, so the number of different tops is the number of lines.
  std::set<int> lines;
  std::vector<QRect> boxes;
  for (auto* label : labels) {
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text() << " is cut";
    // Positions are taken from the badge around the label, because the gaps lie between the badges
    // and not between their texts.
    QWidget* badge = label->parentWidget();
    const QRect r(badge->mapTo(row, QPoint(0, 0)), badge->size());
    EXPECT_TRUE(row->rect().contains(r)) << label->text() << " leaves its row";
    lines.insert(r.top());
    boxes.push_back(r);
  }
  EXPECT_GE(lines.size(), 2U) << "the badges wrap onto another line";
  // Gap 5 between neighbours on a line and between lines.
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    // QRect::right() and bottom() give the last pixel inside the box, hence the extra 1: a badge
    // covering 0 to 49 and the next starting at 55 leave 55 - 49 - 1 = 5. Going pair by pair works
    // because the labels come in the order in which they are laid out.
    if (boxes[i].top() == boxes[i - 1].top()) EXPECT_EQ(boxes[i].left() - boxes[i - 1].right() - 1, 5);
    else EXPECT_EQ(boxes[i].top() - boxes[i - 1].bottom() - 1, 5);
  }
  h.picture("real-data-engine-six-platforms");
}

TEST(RealDataLayout, DrawerRowsWithChinesePathsAreAsTallAsTheirFonts) {
  WindowHarness h(R"({"locale": "zhCn"})");
  h.start();
  const fs::path project = h.make_long_chinese_folder();
  h.app->log_line(LogLevel::info, "Fetching manifest: https://cdn.example-games.com/kivo/releases/stable/versions.json");
  h.app->log_line(LogLevel::success, "Packaging complete: " + project.string() + "/.kivo/release/20260101-120000");
  h.app->log_line(LogLevel::warn, "Output directory does not exist yet: " + project.string() + "/.kivo/release");
  h.app->log_line(LogLevel::success, std::string("Saved screenshot to /home/author/") + k_chinese_folder +
                                         "/.kivo/screenshots/shot-20260101120000.webp (typography)");
  open_drawer(h);
  auto* list = h.window->findChild<LogListWidget*>();
  ASSERT_NE(list, nullptr);
  // Has to be the font the log rows and the status line use; the heights worked out below come
  // from it.
  const QFont font = ui_font(12);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QString text = QString::fromStdString(h.app->log_list->lines()[i].text);
    // The fonts that draw the line, and what their ascent and descent need together.
    QTextLayout layout(text, font);
    // Laying the text out makes Qt pick a fallback font for characters the main one lacks, and the
    // glyph runs then tell which fonts were used. The huge width keeps everything on one line.
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    // The largest ascent and the largest descent are kept separately, as they can come from
    // different fonts: ascents of 11 and 13 with descents of 4 and 3 need 13 + 4 = 17, more than
    // either font alone.
    qreal ascent = QFontMetricsF(font).ascent(), descent = QFontMetricsF(font).descent();
    for (const QGlyphRun& run : layout.glyphRuns()) {
      ascent = std::max(ascent, run.rawFont().ascent());
      descent = std::max(descent, run.rawFont().descent());
    }
    // The sum is rounded up to whole pixels before the row's 4 px of spacing are added, so 17.2
    // asks for at least 22.
    EXPECT_GE(list->row_height_at(i), static_cast<int>(std::ceil(ascent + descent)) + 4);
    if (i == 0) {
      EXPECT_EQ(list->row_height_at(i), list->row_height()) << "a Latin line keeps the Latin height";
    }
  }
  EXPECT_GT(list->row_height_at(1), list->row_height()) << "the CJK fallback needs more than the Latin family";
  // The status line holds a Chinese path too: its label is as tall as its fonts need.
  auto* status = h.window->status_bar()->findChildren<TextLabel*>().front();
  EXPECT_EQ(status->text(), h.app->status_text);
  EXPECT_GE(status->height(), text_line_height(font, QString::fromStdString(h.app->status_text)));
  h.picture("real-data-drawer-chinese-paths");
}

TEST(RealDataLayout, ProjectMenuCutsALongTitleAndKeepsTheCheckMark) {
  WindowHarness h(R"({"locale": "enUs"})");
  const fs::path project = h.make_long_chinese_folder();
  const std::string title = "Chronicles of the Long Road: The Complete Edition with Every Chapter and Epilogue";
  h.root.write(project / "index.json", R"({"windowTitle": ")" + title + "\"}");
  const auto other = h.make_project("second-game");
  h.start();
  // The order matters: the project opened last is listed first, so the one with the long title
  // becomes row 0 and carries the check mark.
  h.app->open_project(other);
  h.settle();
  h.app->open_project(project);
  h.settle();
  h.app->on_project_picker_toggle();
  h.settle();
  QWidget* panel = find_widget(h.window.get(), "popover-project-menu");
  ASSERT_NE(panel, nullptr);
  // Called before anything is measured, so that the sizes are those of the finished popup.
  pages::finish_popup(panel);
  h.settle();
  // Exactly 320: the long title and path must not widen the menu.
  EXPECT_EQ(panel->width(), 320);
  QWidget* current = find_widget(h.window.get(), "recent-proj-item-0");
  ASSERT_NE(current, nullptr);
  auto* check = current->findChild<IconWidget*>();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->icon(), Icon::check);
  EXPECT_EQ(check->size(), QSize(14, 14)) << "the check mark does not shrink";
  // The check mark is placed in the panel's coordinates, the same ones used for the labels' right
  // edges below, so the two can be compared directly.
  const QRect in_panel(check->mapTo(panel, QPoint(0, 0)), check->size());
  EXPECT_TRUE(panel->rect().contains(in_panel)) << "the check mark stays inside the panel";
  for (auto* label : current->findChildren<TextLabel*>()) {
    // Title and path both have to give way: each is clipped and ends no further right than where
    // the check mark begins.
    EXPECT_TRUE(label->is_clipped()) << label->text();
    EXPECT_LE(label->mapTo(panel, QPoint(label->width(), 0)).x(), in_panel.left()) << label->text();
  }
  h.picture("real-data-project-menu-long-title");
}

TEST(RealDataLayout, AJobThatThrowsIsReportedAndTheWindowStays) {
  WindowHarness h(R"({"locale": "enUs"})");
  h.start();
  bool done = false;
  // The job never returns its int, so there is no result to hand to the second callback and `done`
  // must stay false.
  h.app->spawn_blocking<int>([]() -> int { throw std::runtime_error("the archive reader gave up"); },
                             [&done](DevtoolApp&, int) { done = true; });
  // A job that throws still has to be counted as finished; otherwise the number pending would
  // never reach 0 and this wait would fail.
  ASSERT_TRUE(h.wait_until([&] { return h.app->pending_background() == 0; }));
  EXPECT_FALSE(done);
  // The text of the exception reaches the user in two places, the status line and the last log
  // line, and both must read the same.
  EXPECT_EQ(h.app->status_text, "Task panic: the archive reader gave up");
  EXPECT_TRUE(h.app->status_is_error);
  ASSERT_FALSE(h.app->log_list->lines().empty());
  EXPECT_EQ(h.app->log_list->lines().back().text, "Task panic: the archive reader gave up");
  EXPECT_EQ(h.app->log_list->lines().back().level, LogLevel::error);
  EXPECT_TRUE(h.window->isVisible());
  open_drawer(h);
  h.picture("real-data-job-panic");
}

// A library opened on first use that is missing from the installation: the operation that
// needed it fails with an error naming the library, and the window goes on. Run in a process of
// its own, so that no earlier test has opened libcurl already.
TEST(RealDataLayoutDeathTest, AMissingLibraryIsAnErrorInTheStatusLineAndTheWindowStays) {
  // In this style gtest runs the test program again for the child process instead of going on from
  // a plain fork, which gives the child a process with no libraries opened by other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The library name is swapped before anything in the child can ask for it. Failed checks in the
  // child would not reach the parent, so the outcome is folded into the exit code: 0 only if the
  // operation ended, its error is both in the status line and last in the log, and the window is
  // visible. The status goes to stderr because that is what the pattern is matched against.
  EXPECT_EXIT(
      {
        substitute_library_for_testing("libcurl.so.4", "libkivo-absent-curl.so.4");
        kivo::test::ScopedNoProxy no_proxy;
        kivo::test::LoopbackHttpServer server;
        server.serve_bytes("/versions.json", "{}", 200);
        WindowHarness h(R"({"locale": "enUs"})");
        h.start();
        h.app->engine.config.cdn_url = server.url("/versions.json");
        h.app->on_open_download_dialog_click();
        const bool ended = h.wait_until([&] { return !h.app->engine.busy; });
        open_drawer(h);
        h.picture("real-data-missing-library");
        const bool shown = h.app->status_is_error && !h.app->log_list->lines().empty() &&
                           h.app->log_list->lines().back().text == h.app->status_text;
        std::fprintf(stderr, "status: %s\n", h.app->status_text.c_str());
        std::_Exit(ended && shown && h.window->isVisible() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "status: .*Cannot load libcurl\\.so\\.4: .*libkivo-absent-curl\\.so\\.4");
}

}  // namespace
}  // namespace kivo::gui
