/*
 * Checks how task events build up records and a shared log, and how progress is turned into text
 * and a bar fraction. A Started event creates the record for its id, and the later events for that
 * id update it. Log lines go into one capped list whether or not their task was announced.
 */
#include "gui/app/task_list.hpp"

#include <gtest/gtest.h>

namespace kivo::gui {
namespace {

TEST(TaskList, RecordsOnlyAnnouncedTasks) {
  TaskList list;
  // Task 7 was never started, so its status, progress and finish are dropped instead of creating a
  // record. Its log line below is kept all the same.
  list.apply(task_event::Status{7, "orphan"});
  list.apply(task_event::Progress{7, 1, 2});
  list.apply(task_event::Finished{7, TaskOutcome::succeeded()});
  EXPECT_TRUE(list.records.empty());
  list.apply(task_event::Log{7, LogLevel::warn, "kept"});
  ASSERT_EQ(list.log.size(), 1u);
  EXPECT_EQ(list.log[0], (TaskLogLine{"kept", 7, LogLevel::warn}));

  list.apply(task_event::Started{3, TaskKind::pack, "first"});
  list.apply(task_event::Status{3, "step"});
  list.apply(task_event::Progress{3, 10, 20});
  // Progress replaces both numbers, so the missing total here wipes the earlier 20.
  list.apply(task_event::Progress{3, 12, std::nullopt});
  list.apply(task_event::Finished{3, TaskOutcome::failed("x")});
  // A second finish overwrites the first, so the last outcome is the one that stays.
  list.apply(task_event::Finished{3, TaskOutcome::cancelled()});
  const auto& r = list.records.at(3);
  EXPECT_EQ(r.status, "step");
  EXPECT_EQ(r.done, 12u);
  EXPECT_FALSE(r.total);
  EXPECT_EQ(r.outcome, TaskOutcome::cancelled());

  // Starting a known id again replaces its record with a blank one, which is why the status and
  // outcome are empty afterwards. The reference r is not used past this point.
  list.apply(task_event::Started{3, TaskKind::node_install, "second"});
  EXPECT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records.at(3).title, "second");
  EXPECT_EQ(list.records.at(3).status, "");
  EXPECT_FALSE(list.records.at(3).outcome);
}

TEST(TaskList, LogRingDropsOldest) {
  TaskList list;
  // Writes the texts 0 to 2000, one more than the list holds, so 0 is dropped.
  for (int i = 0; i < 2001; ++i) list.apply(task_event::Log{1, LogLevel::info, std::to_string(i)});
  ASSERT_EQ(list.log.size(), 2000u);
  EXPECT_EQ(list.log.front().text, "1");
  EXPECT_EQ(list.log.back().text, "2000");
}

TEST(TaskProgressDisplay, TextAndFraction) {
  struct Case {
    std::optional<TaskProgress> progress;
    const char* text;
    float fraction;
  };
  // Without a total the fraction is a fixed 0.5. With one it is done divided by total, 524288 /
  // 2097152 = 0.25, and it is not capped: 300 of 100 gives 3. A total of 0 yields no text and a
  // fraction of 0, which avoids dividing by zero. The unit changes at exactly 1024 and 1048576.
  const Case cases[] = {
      {std::nullopt, "", 0.0f},
      {TaskProgress{1023, std::nullopt}, "1023 B", 0.5f},
      {TaskProgress{1024, std::nullopt}, "1.0 KB", 0.5f},
      {TaskProgress{1048576, std::nullopt}, "1.0 MB", 0.5f},
      {TaskProgress{524288, 2097152}, "512.0 KB / 2.0 MB", 0.25f},
      {TaskProgress{30, 0}, "", 0.0f},
      {TaskProgress{300, 100}, "300 B / 100 B", 3.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.progress), c.text);
    EXPECT_FLOAT_EQ(progress_fraction(c.progress), c.fraction);
  }
}

}  // namespace
}  // namespace kivo::gui
