#include "gui/ui/log_list.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

TEST(LogList, CapEmptyTextAndLocale) {
  LogListView list(Locale::en_us);
  EXPECT_EQ(list.empty_text(), "No log entries yet");
  EXPECT_EQ(LogListView(Locale::zh_cn).empty_text(), "暂无日志输出");
  int redraws = 0;
  list.set_redraw([&] { ++redraws; });
  for (int i = 0; i <= 2000; ++i) list.push_line({std::to_string(i), static_cast<std::uint64_t>(i % 3), LogLevel::info});
  ASSERT_EQ(list.lines().size(), 2000u);
  EXPECT_EQ(list.lines().front().text, "1");
  EXPECT_EQ(list.lines().back().text, "2000");
  EXPECT_EQ(redraws, 2001);
  list.set_empty_text_for_locale(Locale::zh_cn);
  EXPECT_EQ(list.lines().back().text, "2000");  // lines keep their texts
  EXPECT_EQ(list.empty_text(), "暂无日志输出");
  list.clear();
  EXPECT_TRUE(list.lines().empty());
  EXPECT_EQ(log_level_slot(LogLevel::warn), Slot::warning);
  EXPECT_EQ(log_level_slot(LogLevel::error), Slot::destructive);
  EXPECT_EQ(log_level_slot(LogLevel::success), Slot::success);
  EXPECT_EQ(log_level_slot(LogLevel::info), Slot::secondary_text);
}

TEST(LogList, WidgetPaintsOnlyTheVisibleRowsOrTheEmptyText) {
  auto model = std::make_shared<LogListView>(Locale::zh_cn);
  LogListWidget widget(model);
  widget.resize(400, 150);
  widget.show();
  EXPECT_EQ(widget.objectName(), "devtool-log-list");
  widget.grab();
  EXPECT_EQ(widget.painted_range(), (std::pair<std::size_t, std::size_t>{0, 0}));
  for (int i = 0; i < 2000; ++i) model->push_task_line({"line " + std::to_string(i), 7, static_cast<LogLevel>(i % 4)});
  model->push_line({"", 0, LogLevel::warn});  // an empty text still draws its tag
  widget.grab();
  const auto [first, last] = widget.painted_range();
  EXPECT_EQ(first, 0u);
  EXPECT_LE(last - first, static_cast<std::size_t>(150 / widget.row_height() + 1));
  // The list does not follow new lines: the scroll position is the user's.
  EXPECT_EQ(widget.painted_range().first, 0u);
  kivo::test::save_picture(&widget, "log-list-rows");
}

// A list that follows every new line measures only that line, yet ends where a list measured
// from scratch ends: through the cap, rows of several lines, Chinese, and a clear.
TEST(LogList, RowsMeasuredLineByLineMatchAListMeasuredAtOnce) {
  auto model = std::make_shared<LogListView>(Locale::en_us);
  LogListWidget following(model);
  following.resize(400, 150);
  auto push = [&](int i) {
    std::string text = "line " + std::to_string(i);
    if (i % 7 == 0) text += "\nexpected abc\nactual def";
    if (i % 11 == 0) text += " 路径/游戏";
    model->push_line({text, 1, static_cast<LogLevel>(i % 4)});
  };
  // A second list over the same lines (a model has one view), measured when it is made.
  auto expect_same_rows = [&] {
    auto copy = std::make_shared<LogListView>(Locale::en_us);
    for (const LogLine& line : model->lines()) copy->push_line(line);
    LogListWidget fresh(copy);
    fresh.resize(400, 150);
    for (std::size_t i = 0; i <= model->lines().size(); ++i) ASSERT_EQ(following.row_top(i), fresh.row_top(i)) << i;
  };
  for (int i = 0; i < 2300; ++i) push(i);
  EXPECT_EQ(model->lines().size(), LogListView::k_max_lines);
  expect_same_rows();
  EXPECT_GT(following.row_height_at(1), following.row_height());  // line 301: three text lines
  model->clear();
  for (int i = 0; i < 30; ++i) push(i);
  expect_same_rows();
}

}  // namespace
}  // namespace kivo::gui
