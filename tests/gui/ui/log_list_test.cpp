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

}  // namespace
}  // namespace kivo::gui
