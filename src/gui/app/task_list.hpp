#pragma once

// The window's record of every task that announced itself, with the ring of
// the last task log lines.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "service/task.hpp"

namespace kivo::gui {

struct TaskRecord {
  std::uint64_t id = 0;
  TaskKind kind = TaskKind::engine_download;
  std::string title;
  std::string status;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::optional<TaskOutcome> outcome;
};

// One task log line as the task list keeps it.
struct TaskLogLine {
  std::string text;
  std::uint64_t task_id = 0;
  LogLevel level = LogLevel::info;
  bool operator==(const TaskLogLine&) const = default;
};

inline constexpr std::size_t k_task_log_capacity = 2000;

struct TaskList {
  std::map<std::uint64_t, TaskRecord> records;
  std::deque<TaskLogLine> log;  // oldest first, at most k_task_log_capacity

  // Record one event: Started makes (or replaces) the record; the other events
  // change an existing record only; every Log line is kept in `log`.
  void apply(TaskEvent event);
};

// The active task's progress: bytes done and the total when known.
struct TaskProgress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const TaskProgress&) const = default;
};

// "1023 B", "1.0 KB", "2.0 MB".
std::string format_byte_size(std::uint64_t bytes);
// The active-task panel's text for `progress`: "", "1.0 KB" or "512.0 KB / 2.0 MB".
std::string progress_text(const std::optional<TaskProgress>& progress);
// The bar's fraction: 0 without progress or with a zero total, 0.5 without a total, done / total.
float progress_fraction(const std::optional<TaskProgress>& progress);

}  // namespace kivo::gui
