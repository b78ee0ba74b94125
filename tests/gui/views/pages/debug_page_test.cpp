/*
 * Runs the Debug page inside a full window and checks its labels, rows, popups, scroll areas and
 * pictures. No engine takes part: tests change the app's debug state directly or apply engine
 * events to it, then call notify so that the page reads the state, and settle before looking at
 * widgets. Skipping either call would leave the assertions looking at the page as it was. Widgets
 * are found by string ids, and the lists are compared with the state they show. The later tests
 * use very long trees, logs and results to check that rows are reused and that painting is limited
 * to what is in view.
 */
#include "gui/views/pages/debug_page.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/window_widgets.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "pages_test_support.hpp"
#include "service/settings.hpp"
#include "support/widgets.hpp"

namespace kivo::gui::pages {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// Switches tabs as a user would and settles before searching, so that the page is there to be
// found. The window owns the returned page, which must not be used after the harness is gone.
DebugPage* open_debug(WindowHarness& h) {
  h.app->on_top_tab_click(ActivePage::debug);
  h.settle();
  return h.window->findChild<DebugPage*>();
}

// A small tree built from the inside out, since a parent takes its children by value. Node 1 holds
// 2 and 4, and node 2 holds the invisible node 3.
EngineNode scene() {
  EngineNode text{3, "Text", "", false, {}};
  EngineNode sprite{2, "Sprite", "bg", true, {text}};
  return EngineNode{1, "Stage", "", true, {sprite, EngineNode{4, "Layer", "ui", true, {}}}};
}

TEST(DebugPage, WithoutSessionShowsHintsAndPlaceholders) {
  for (const char* locale : {"enUs", "zhCn"}) {
    SCOPED_TRACE(locale);
    const bool en = std::string(locale) == "enUs";
    // The pieces join into a small JSON object such as {"locale": "enUs"}, the settings the window
    // starts with.
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    QWidget* w = h.window.get();
    DebugPage* page = open_debug(h);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(visible(w, "dbg-start"));
    EXPECT_FALSE(visible(w, "dbg-stop"));
    EXPECT_EQ(label_of(w, "dbg-start"), en ? "Start Session" : "启动会话");
    // These buttons act on a running session or on a screenshot, and there is neither yet.
    for (const char* id : {"dbg-refresh-tree", "dbg-screenshot", "dbg-sub-logs", "dbg-copy-ep", "dbg-save-shot"})
      EXPECT_FALSE(visible(w, id)) << id;
    auto texts = texts_in(page);
    EXPECT_EQ(texts.count(en ? "Stopped" : "会话已断开"), 1u);
    EXPECT_EQ(texts.count(en ? "Start a session and click Refresh Tree." : "启动会话后点击「刷新节点树」查看舞台节点。"), 1u);
    auto* status = page->findChild<StatusIndicator*>("dbg-listening-dot");
    ASSERT_NE(status, nullptr);
    // Without a session the dot does not pulse, so the colour is read from the still dot.
    EXPECT_EQ(status->pulsing(), nullptr);
    EXPECT_EQ(status->still()->property("dotColor").toString(), "secondary_text");
    auto props = page->findChildren<PlainText*>();
    // Texts are collected into a set, so the check does not depend on the order in which the panes
    // are found.
    std::set<std::string> panes;
    for (auto* p : props) panes.insert(p->text());
    EXPECT_TRUE(panes.count(en ? "No evaluation result yet." : "尚未执行表达式。"));
    EXPECT_TRUE(panes.count(en ? "Select a node in the tree to inspect its properties."
                               : "在左侧节点树中选择节点以查看属性 JSON。"));
    EXPECT_EQ(label_of(w, "dbg-lvl-0"), en ? "ALL" : "全部");
    EXPECT_EQ(label_of(w, "dbg-lvl-2"), "WARN");
    EXPECT_EQ(find_widget(w, "dbg-lvl-0", 0)->property("variant").toString(), "primary");
    EXPECT_EQ(h.app->eval_input->placeholder(), en ? "Evaluate JS (e.g. 1 + 1)" : "输入 JS 表达式（例如 1 + 1）");

    h.app->eval_input->set_text_from_string("1 + 1");
    click(w, "dbg-run-eval");
    h.settle();
    // The same English text is expected in both locales, unlike the labels above.
    EXPECT_EQ(h.app->status_text, "Start a debug session first.");
    h.picture(std::string("page-debug-empty-") + locale);
  }
}

TEST(DebugPage, ModeSelectHeadlessAndStatus) {
  WindowHarness h(R"({"locale": "enUs"})");
  h.start();
  QWidget* w = h.window.get();
  DebugPage* page = open_debug(h);
  EXPECT_EQ(label_of(w, "dbg-toggle-headless"), "Windowed");
  click(w, "dbg-toggle-headless");
  h.settle();
  EXPECT_EQ(label_of(w, "dbg-toggle-headless"), "✓ Headless");
  EXPECT_EQ(find_widget(w, "dbg-toggle-headless")->property("variant").toString(), "primary");

  // Opens the popup through its trigger. The options are then looked up inside the popup panel
  // rather than in the page.
  QTest::mouseClick(page->mode_select()->trigger(), Qt::LeftButton);
  h.settle();
  ASSERT_TRUE(page->mode_select()->is_open());
  QWidget* panel = page->mode_select()->popup_panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(find_widget(panel, "dbg-mode-opt-0", 0)->property("selected").toBool());
  finish_popup(panel);
  h.picture("page-debug-mode-select-enUs");
  click(panel, "dbg-mode-opt-2");
  h.settle();
  EXPECT_FALSE(page->mode_select()->is_open());
  EXPECT_EQ(h.app->debug.mode, DebugSessionMode::attach);
  EXPECT_EQ(h.app->run_mode, RunMode::desktop) << "Attach leaves the run mode";
  // The headless switch goes away in attach mode, even though it was turned on a moment ago.
  EXPECT_FALSE(visible(w, "dbg-toggle-headless"));

  // The events are applied one after another to the same state, so the rows must stay in the order
  // in which a session goes through them.
  struct Case {
    DebugPageEvent event;
    const char* text;
    const char* dot;
    bool pulsing;
  } cases[] = {
      {debug_page_event::SessionStarted{6321, std::nullopt, "ws://127.0.0.1:6321/"}, "Listening :6321", "warning", true},
      {debug_page_event::EngineConnected{}, "Connected", "info", false},
      {debug_page_event::EngineReady{}, "Ready", "success", false},
  };
  // The session is put in place by hand, so the status line and the session buttons can be tested
  // without starting one.
  h.app->debug.session = std::make_shared<IdleSession>();
  auto* status = page->findChild<StatusIndicator*>("dbg-listening-dot");
  for (auto& c : cases) {
    h.app->debug.apply(c.event);
    h.app->notify();
    h.settle();
    EXPECT_EQ(texts_in(page).count(c.text), 1u) << c.text;
    // The indicator has two dots. While it pulses the colour is on the pulsing one; otherwise that
    // one must be null and the still one carries the colour.
    if (c.pulsing) {
      ASSERT_NE(status->pulsing(), nullptr);
      EXPECT_EQ(status->pulsing()->property("dotColor").toString(), c.dot);
    } else {
      EXPECT_EQ(status->pulsing(), nullptr);
      EXPECT_EQ(status->still()->property("dotColor").toString(), c.dot);
    }
  }
  EXPECT_TRUE(visible(w, "dbg-stop"));
  EXPECT_FALSE(visible(w, "dbg-start"));
  for (const char* id : {"dbg-refresh-tree", "dbg-screenshot", "dbg-sub-logs"}) EXPECT_TRUE(visible(w, id)) << id;
  EXPECT_EQ(label_of(w, "dbg-copy-ep").empty(), false);
  // The address comes from the first event in the table and is shown as an environment variable
  // assignment; the copy button must put exactly this line on the clipboard.
  EXPECT_EQ(texts_in(page).count("KIVO_ENGINE_DEBUG_WS=ws://127.0.0.1:6321/"), 1u);
  click(w, "dbg-copy-ep");
  h.settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "KIVO_ENGINE_DEBUG_WS=ws://127.0.0.1:6321/");
  EXPECT_EQ(h.app->status_text, "Copied debug endpoint to clipboard.");

  // With no endpoint address, the page shows the page address instead, as it is.
  h.app->debug.endpoint_url.reset();
  h.app->debug.page_url = "http://127.0.0.1:5173/";
  h.app->notify();
  h.settle();
  EXPECT_EQ(texts_in(page).count("http://127.0.0.1:5173/"), 1u);
  click(w, "dbg-stop");
  h.settle();
  EXPECT_TRUE(visible(w, "dbg-start"));
  EXPECT_FALSE(visible(w, "dbg-copy-ep"));
}

TEST(DebugPage, TreeRowsClicksPropsAndLogs) {
  WindowHarness h(R"({"locale": "zhCn"})");
  h.start();
  QWidget* w = h.window.get();
  DebugPage* page = open_debug(h);
  // The tree appears without a session, because the rows depend on the node state alone.
  h.app->debug.apply(debug_page_event::NodeTree{scene()});
  h.app->notify();
  h.settle();
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) EXPECT_TRUE(visible(w, "tree-node-" + std::to_string(id))) << id;
  // The arrow tells an expanded node from a collapsed one, and a node without children gets blanks
  // instead. The quoted label is left out when empty, and an invisible node is marked as hidden.
  EXPECT_EQ(label_of(w, "tree-node-2"), "▾ #2 Sprite \"bg\"");
  EXPECT_EQ(label_of(w, "tree-node-3"), "  #3 Text (hidden)");
  // The pointer is kept to prove below that selecting a node updates the existing row instead of
  // building a new one.
  QWidget* row2 = find_widget(w, "tree-node-2", 2);

  click(w, "tree-node-2");
  h.settle();
  EXPECT_EQ(h.app->debug.selected_node, 2u);
  EXPECT_TRUE(row2->property("selected").toBool());
  EXPECT_EQ(find_widget(w, "tree-node-2", 2), row2) << "a selection keeps the row widgets";
  // A click on a row that is already selected folds it, and the next click unfolds it again. The
  // first click on another row just selects it.
  click(w, "tree-node-2");
  h.settle();
  EXPECT_FALSE(visible(w, "tree-node-3")) << "a second click collapses";
  EXPECT_EQ(label_of(w, "tree-node-2"), "▸ #2 Sprite \"bg\"");
  click(w, "tree-node-2");
  h.settle();
  EXPECT_TRUE(visible(w, "tree-node-3"));

  h.app->debug.node_props = "{\n  \"id\": 2,\n  \"type\": \"Sprite\"\n}";
  h.app->debug.eval_result = "2";
  for (std::uint64_t i = 1; i <= 30; ++i) {
    // Every third line is a warning, so 1 to 30 gives 10 warnings and 20 info lines; these are the
    // counts expected with and without the filter.
    const char* level = i % 3 == 0 ? "warn" : "info";
    h.app->debug.apply(debug_page_event::EngineLog{EngineLogEntry{i, level, "engine", "line " + std::to_string(i)}});
  }
  h.app->notify();
  h.settle();
  std::set<std::string> panes;
  for (auto* p : page->findChildren<PlainText*>()) panes.insert(p->text());
  EXPECT_TRUE(panes.count("2"));
  EXPECT_TRUE(panes.count(*h.app->debug.node_props));
  QWidget* logs = find_widget(w, "dbg-logs-scroll");
  ASSERT_NE(logs, nullptr);
  EXPECT_EQ(texts_in(logs).size(), 30u);
  EXPECT_EQ(texts_in(logs).count("[INFO] engine: line 29"), 1u);
  // The filter changes which rows are shown, and the highlighted variant moves from the first
  // level button to this one.
  click(w, "dbg-lvl-2");
  h.settle();
  EXPECT_EQ(h.app->engine_log_filter, "WARN");
  EXPECT_EQ(texts_in(logs).size(), 10u);
  EXPECT_EQ(find_widget(w, "dbg-lvl-2", 2)->property("variant").toString(), "primary");
  EXPECT_EQ(find_widget(w, "dbg-lvl-0", 0)->property("variant").toString(), "ghost");
  EXPECT_EQ(label_of(w, "dbg-lvl-0"), "全部");
  h.picture("page-debug-tree-zhCn");
}


// A scene of a few thousand nodes (a text layer's glyphs, say) is listed whole and in order,
// and its rows answer clicks at the end of the list as at the start.
TEST(DebugPage, LongTreeIsListedInOrderAndItsLastRowsAnswerClicks) {
  WindowHarness h(R"({"locale": "enUs"})");
  h.start();
  QWidget* w = h.window.get();
  open_debug(h);
  EngineNode layer{2, "Layer", "text", true, {}};
  // The glyphs get the ids 100 to 1599, so 1599 is the last row of the tree.
  for (std::uint32_t i = 0; i < 1500; ++i) layer.children.push_back(EngineNode{100 + i, "Glyph", "", true, {}});
  h.app->debug.apply(debug_page_event::NodeTree{EngineNode{1, "Stage", "", true, {layer}}});
  h.app->notify();
  h.settle();

  auto* scroll = qobject_cast<QScrollArea*>(find_widget(w, "dbg-tree-scroll"));
  ASSERT_NE(scroll, nullptr);
  std::vector<int> tops;
  for (std::uint32_t id : {1u, 2u, 100u, 163u, 164u, 1599u}) {
    QWidget* row = find_widget(w, "tree-node-" + std::to_string(id), id);
    ASSERT_NE(row, nullptr) << id;
    // The position is measured within the scrolled content, so it does not depend on how far the
    // area is scrolled.
    tops.push_back(row->mapTo(scroll->widget(), QPoint(0, 0)).y());
  }
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end())) << "rows keep the tree's order across their groups";
  // `is_sorted` accepts equal values; this rules out two neighbours at the same height, which
  // would mean overlapping rows.
  EXPECT_EQ(std::adjacent_find(tops.begin(), tops.end()), tops.end());
  // The rows are spaced alike everywhere, also where one group of rows ends and the next begins.
  auto top_of = [&](std::uint32_t id) {
    return find_widget(w, "tree-node-" + std::to_string(id), id)->mapTo(scroll->widget(), QPoint(0, 0)).y();
  };
  // Collects the distances between neighbouring rows from 100 to 299. A single value in the set
  // means that the spacing never changes over that stretch.
  std::set<int> steps;
  for (std::uint32_t id = 101; id < 300; ++id) steps.insert(top_of(id) - top_of(id - 1));
  EXPECT_EQ(steps.size(), 1u);
  EXPECT_EQ(label_of(w, "tree-node-1599"), "  #1599 Glyph");

  QWidget* last = find_widget(w, "tree-node-1599", 1599);
  // The row is brought into view first, so that the click lands on something a user could reach.
  scroll->ensureWidgetVisible(last);
  h.settle();
  EXPECT_TRUE(visible(w, "tree-node-1599"));
  click(w, "tree-node-1599");
  h.settle();
  EXPECT_EQ(h.app->debug.selected_node, 1599u);
  EXPECT_TRUE(find_widget(w, "tree-node-1599", 1599)->property("selected").toBool());

  scroll->ensureWidgetVisible(find_widget(w, "tree-node-2", 2));
  h.settle();
  click(w, "tree-node-2");  // selects it; a second click on it collapses it
  h.settle();
  click(w, "tree-node-2");
  h.settle();
  EXPECT_EQ(find_widget(w, "tree-node-100", 100), nullptr) << "a collapse takes the glyph rows away";
  click(w, "tree-node-2");
  h.settle();
  // The second click removed the rows and the third must bring them back, down to the last one.
  EXPECT_NE(find_widget(w, "tree-node-1599", 1599), nullptr);
}
TEST(DebugPage, WebpScreenshotShownAndSaved) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  h.start();
  QWidget* w = h.window.get();
  // Saving writes below the project folder, so a project has to be open before the button is used.
  h.app->open_project(project);
  DebugPage* page = open_debug(h);
  EXPECT_FALSE(visible(w, "dbg-save-shot"));
  auto bytes = webp_bytes(320, 180);
  h.app->debug.screenshot_bytes = bytes;
  h.app->debug.screenshot_image = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  h.app->debug.screenshot_caption = "320x180 webp";
  h.app->notify();
  h.settle();
  EXPECT_TRUE(visible(w, "dbg-save-shot"));
  EXPECT_EQ(texts_in(page).count("320x180 webp"), 1u);
  ASSERT_FALSE(page->screenshot_view()->pixmap().isNull());
  // The picture is scaled to a height of 130 and keeps its proportions: 320 * 130 / 180 is 231.1,
  // cut to 231.
  EXPECT_EQ(page->screenshot_view()->pixmap().height(), 130);
  EXPECT_EQ(page->screenshot_view()->pixmap().width(), 231);
  click(w, "dbg-save-shot");
  h.settle();
  // One click must write exactly one file, and its extension must match the picture's format.
  std::size_t saved = 0;
  for (auto& entry : std::filesystem::directory_iterator(project / ".kivo" / "screenshots")) {
    EXPECT_EQ(entry.path().extension(), ".webp");
    ++saved;
  }
  EXPECT_EQ(saved, 1u);
  h.picture("page-debug-screenshot-enUs");
}

// The Debug page of a started window with a project open.
DebugPage* open_debug_with_project(WindowHarness& h) {
  auto project = h.make_project("game");
  h.start();
  h.app->open_project(project);
  return open_debug(h);
}

// The texts of the shown rows inside `root`, top to bottom.
std::vector<std::string> rows_top_down(QWidget* root) {
  // `findChildren` gives no visual order, so the texts are sorted by height. Rows at the same
  // height would be sorted by text.
  std::vector<std::pair<int, std::string>> rows;
  for (auto* label : root->findChildren<TextLabel*>()) {
    // Skips labels that are hidden inside `root`, such as spare rows, but keeps those merely
    // scrolled out of view.
    if (label->isVisibleTo(root)) rows.emplace_back(label->mapTo(root, QPoint(0, 0)).y(), label->text());
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> texts;
  for (auto& row : rows) texts.push_back(std::move(row.second));
  return texts;
}

// An engine that logs all the time: each line arrives on its own, and the list keeps showing
// exactly the newest lines that pass the filter, newest first, through filter changes.
TEST(DebugPage, EngineLogRowsFollowALogThatKeepsComing) {
  WindowHarness h(R"({"locale": "enUs"})");
  DebugPage* page = open_debug_with_project(h);
  QWidget* logs = find_widget(page, "dbg-logs-scroll");
  ASSERT_NE(logs, nullptr);
  // Notifies and settles after a single line, so the list is updated hundreds of times instead of
  // once with a full batch.
  auto log = [&](std::uint64_t i) {
    h.app->debug.apply(debug_page_event::EngineLog{
        EngineLogEntry{i, i % 5 == 0 ? "warn" : "info", "kivo::stage", "frame " + std::to_string(i)}});
    h.app->notify();
    h.settle();
  };
  // Worked out anew from the current log and filter at each call, so the rows are compared with
  // the state of that moment.
  auto expected = [&] { return debug_log_lines(h.app->debug.logs, h.app->engine_log_filter); };
  // Enough lines to reach the cap, so the oldest ones can no longer be shown when the log is
  // longer than the list.
  for (std::uint64_t i = 1; i <= 230; ++i) log(i);
  EXPECT_EQ(rows_top_down(logs).size(), k_log_line_cap);
  EXPECT_EQ(rows_top_down(logs), expected());
  EXPECT_EQ(rows_top_down(logs).front(), "[WARN] kivo::stage: frame 230");

  click(page, "dbg-lvl-2");  // WARN: 46 lines
  h.settle();
  // Every fifth line is a warning: 230 / 5 = 46. This stretches over the whole log, not just over
  // the lines that were on screen.
  EXPECT_EQ(rows_top_down(logs).size(), 46u);
  EXPECT_EQ(rows_top_down(logs), expected());
  // 235 is divisible by 5, so this line is a warning and passes the active filter.
  log(235);
  EXPECT_EQ(rows_top_down(logs).front(), "[WARN] kivo::stage: frame 235");
  EXPECT_EQ(rows_top_down(logs), expected());

  click(page, "dbg-lvl-0");  // all again
  h.settle();
  // 236 is an info line, which shows up because the filter has been lifted.
  log(236);
  EXPECT_EQ(rows_top_down(logs), expected());
  EXPECT_EQ(rows_top_down(logs).front(), "[INFO] kivo::stage: frame 236");
  // The rows are reused, not piled up: at most one label per row the list can show.
  EXPECT_LE(logs->findChildren<TextLabel*>().size(), static_cast<qsizetype>(k_log_line_cap + 4));
}

// The evaluation pane's scroll area and text once `result` is the result shown.
struct EvalPane {
  // Both pointers are null when the scroll area is not found; `text` alone is null when it holds
  // another kind of widget. A test that has checked `text` can therefore use `scroll` too.
  QScrollArea* scroll = nullptr;
  PlainText* text = nullptr;
};

EvalPane show_eval_result(WindowHarness& h, DebugPage* page, std::string result) {
  // Changes the state and not the widget, so the text takes the same way to the pane as a real
  // result.
  h.app->debug.eval_result = std::move(result);
  h.app->notify();
  h.settle();
  auto* scroll = qobject_cast<QScrollArea*>(find_widget(page, "dbg-eval-scroll"));
  return {scroll, scroll == nullptr ? nullptr : qobject_cast<PlainText*>(scroll->widget())};
}

TEST(DebugPage, LongEvalResultIsMeasuredWholeAndPaintedByTheLinesInView) {
  WindowHarness h(R"({"locale": "enUs"})");
  DebugPage* page = open_debug_with_project(h);
  // Longer than any numbered line and placed last, so a width measured from the first lines alone
  // would come out too small.
  const std::string widest = "\"the widest member\": \"sits at the very end of the result\"";
  std::string result = "{\n";
  for (int i = 0; i < 20000; ++i) result += "  \"m" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
  result += widest;
  auto [scroll, text] = show_eval_result(h, page, std::move(result));
  ASSERT_NE(text, nullptr);
  const QFontMetrics m(ui_font(12, 400));
  // One opening line, 20000 members and the widest line make 20002 lines. The metrics must be
  // taken from the font the pane draws with, or neither size would match.
  EXPECT_EQ(text->sizeHint().height(), 20002 * m.lineSpacing());
  EXPECT_EQ(text->sizeHint().width(), m.horizontalAdvance(QString::fromStdString(widest)));

  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  // Grabbing forces a paint, which is what fills in the range of painted lines read next.
  const QImage shown = scroll->viewport()->grab().toImage();
  // `last` is one past the last painted line, so at the bottom it equals the number of lines.
  const auto [first, last] = text->painted_lines();
  EXPECT_EQ(last, 20002);
  // The lines that fit into the view, plus two for those cut off at its top and bottom.
  EXPECT_LE(last - first, scroll->viewport()->height() / m.lineSpacing() + 2);
  // The last line is drawn: its band holds more than one colour.
  const int band = shown.height() - m.lineSpacing() / 2;
  std::set<QRgb> colours;
  // Reads one row of pixels through the middle of the last line; a row without text would hold the
  // background colour alone.
  for (int x = 0; x < shown.width(); ++x) colours.insert(shown.pixel(x, band));
  EXPECT_GT(colours.size(), 1u);
}

TEST(DebugPage, LongEvalLineIsDrawnPieceByPieceWhereItWasMeasured) {
  WindowHarness h(R"({"locale": "enUs"})");
  DebugPage* page = open_debug_with_project(h);
  // One line, as JSON.stringify writes a game's state, with Chinese in it and a mark at its end.
  std::string line = "\"{";
  while (line.size() < 200000) line += "\\\"名字\\\":\\\"value\\\",";
  line += "END\"";
  auto [scroll, text] = show_eval_result(h, page, std::move(line));
  ASSERT_NE(text, nullptr);
  const int width = text->sizeHint().width();
  // Makes sure that the line is far wider than the view, so that drawing it in a few pieces means
  // something.
  EXPECT_GT(width, 100 * scroll->viewport()->width());

  scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
  const QImage shown = scroll->viewport()->grab().toImage();
  EXPECT_GE(text->painted_pieces(), 1);
  // Just the pieces that touch the view may be drawn, however long the line is.
  EXPECT_LE(text->painted_pieces(), 3);
  // The line's last glyph is drawn where the measure put its end: at the view's right edge.
  const QRgb background = shown.pixel(shown.width() - 1, shown.height() - 1);
  // Looks for the last column with a pixel unlike the background, which is taken from the bottom
  // right corner. As x grows, the final assignment is the rightmost one.
  int rightmost = -1;
  for (int x = 0; x < shown.width(); ++x)
    for (int y = 0; y < shown.height(); ++y)
      if (shown.pixel(x, y) != background) rightmost = x;
  // The measured end of the line in view coordinates: its full width less the distance scrolled.
  // The last glyph may stop up to 12 px short of it but not pass it, so drawing and measuring must
  // agree over the whole line.
  const int view_right = width - scroll->horizontalScrollBar()->value();
  EXPECT_GT(rightmost, view_right - 12);
  EXPECT_LE(rightmost, view_right);

  // Right-to-left text keeps its visual order: such a line is laid out and drawn whole.
  std::string hebrew;
  while (hebrew.size() < 4000) hebrew += "שלום עולם ";
  auto rtl = show_eval_result(h, page, hebrew);
  ASSERT_NE(rtl.text, nullptr);
  (void)rtl.scroll->viewport()->grab();
  // A count of 0 means that the line was not split. The grab before it is needed because the count
  // comes from painting.
  EXPECT_EQ(rtl.text->painted_pieces(), 0);
}

// Produces one picture for each pair of theme and locale, four in all, of a page with its panes
// filled. Apart from the page being found, nothing is asserted here.
TEST(DebugPage, PicturesWithSession) {
  for (const char* theme : {"light", "oneDark"}) {
    for (const char* locale : {"zhCn", "enUs"}) {
      WindowHarness h(std::string(R"({"locale": ")") + locale + R"(", "theme": ")" + theme + "\"}");
      // The theme is read back from the global settings, so this has to come after the harness has
      // been given its JSON.
      set_current_theme(Theme::from_setting(load_global_config().theme, Appearance::light));
      auto project = h.make_project("game");
      h.start();
      h.app->open_project(project);
      DebugPage* page = open_debug(h);
      ASSERT_NE(page, nullptr);
      h.app->debug.session = std::make_shared<IdleSession>();
      h.app->debug.mode = DebugSessionMode::web;
      // This session has a page address and no endpoint, the reverse of the one in the status
      // test.
      h.app->debug.apply(debug_page_event::SessionStarted{6321, "http://127.0.0.1:5173/?kivoDebug=6321", std::nullopt});
      h.app->debug.apply(debug_page_event::EngineReady{});
      h.app->debug.apply(debug_page_event::NodeTree{scene()});
      for (std::uint64_t i = 1; i <= 12; ++i)
        h.app->debug.apply(debug_page_event::EngineLog{EngineLogEntry{i, i % 4 ? "info" : "warn", "kivo::stage",
                                                                 "frame " + std::to_string(i)}});
      h.app->debug.selected_node = 2;
      h.app->debug.node_props = "{\n  \"id\": 2,\n  \"type\": \"Sprite\",\n  \"label\": \"bg\"\n}";
      h.app->debug.eval_result = "2";
      auto bytes = webp_bytes(640, 360);
      h.app->debug.screenshot_image = std::make_shared<const std::vector<std::uint8_t>>(bytes);
      h.app->debug.screenshot_caption = "640x360 webp";
      h.app->notify();
      h.settle();
      h.picture(std::string("page-debug-") + theme + "-" + locale);
    }
  }
}

}  // namespace
}  // namespace kivo::gui::pages

