/*
 * Folds task events into the records and log of a TaskList, and turns progress numbers into the
 * panel's text and bar fraction. A task's Started event has to arrive before its status, progress
 * or outcome can land anywhere, while log lines need no record. The formatting functions keep no
 * state.
 */
#include "gui/app/task_list.hpp"

#include <utility>

#include <fmt/format.h>

namespace kivo::gui {

void TaskList::apply(TaskEvent event) {
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, task_event::Started>) {
          // A repeated id starts over: done returns to 0, and status, total and outcome are
          // cleared.
          records[e.task_id] = TaskRecord{e.task_id, e.kind, std::move(e.title), {}, 0, std::nullopt, std::nullopt};
        } else if constexpr (std::is_same_v<E, task_event::Log>) {
          // Dropping before adding keeps the bound: at 2000 lines the oldest goes, and the push
          // makes 2000 again.
          if (log.size() >= k_task_log_capacity) log.pop_front();
          log.push_back({std::move(e.text), e.task_id, e.level});
        } else {
          auto it = records.find(e.task_id);
          if (it == records.end()) return;
          if constexpr (std::is_same_v<E, task_event::Status>) {
            it->second.status = std::move(e.text);
          } else if constexpr (std::is_same_v<E, task_event::Progress>) {
            it->second.done = e.done;
            it->second.total = e.total;
          } else {
            it->second.outcome = std::move(e.outcome);
          }
        }
      },
      std::move(event));
}

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // For example, 1536 bytes give 1536 / 1024 = "1.5 KB".
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string progress_text(const std::optional<TaskProgress>& progress) {
  if (!progress) return {};
  if (!progress->total) return format_byte_size(progress->done);
  if (*progress->total == 0) return {};
  return format_byte_size(progress->done) + " / " + format_byte_size(*progress->total);
}

float progress_fraction(const std::optional<TaskProgress>& progress) {
  if (!progress) return 0.0f;
  if (!progress->total) return 0.5f;
  if (*progress->total == 0) return 0.0f;
  // Zero totals have returned above, so this never divides by zero; 524288 of 2097152 gives 0.25.
  return static_cast<float>(progress->done) / static_cast<float>(*progress->total);
}

}  // namespace kivo::gui
