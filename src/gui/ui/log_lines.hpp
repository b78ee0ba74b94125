#pragma once

// The report lines of the "Tasks & Output" drawer, without widgets: at most 2000, oldest first.
// LogListWidget (log_list.hpp) draws them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "gui/theme.hpp"
#include "service/settings.hpp"
#include "service/task.hpp"

namespace kivo::gui {

// One report line; task id 0 for the application's own messages.
struct LogLine {
  std::string text;
  std::uint64_t task_id = 0;
  LogLevel level = LogLevel::info;
  bool operator==(const LogLine&) const = default;
};

// The colour slot of a level's "[word]" tag.
Slot log_level_slot(LogLevel level);

// The log list's state, without widgets.
class LogListView {
 public:
  static constexpr std::size_t k_max_lines = 2000;
  // No lines; the empty text of `locale`.
  explicit LogListView(Locale locale);

  // Append a line, dropping the oldest beyond 2000.
  void push_line(LogLine line);
  // The same, for lines of the active task.
  void push_task_line(LogLine line) { push_line(std::move(line)); }
  // Drop every line.
  void clear();
  // The empty text of `locale`; the lines stay.
  void set_empty_text_for_locale(Locale locale);

  const std::deque<LogLine>& lines() const { return m_lines; }
  // How many lines were ever pushed, and how many times the lines were dropped: a view that
  // saw both counts before knows which lines are new and which were pushed out.
  std::uint64_t pushed_count() const { return m_pushed; }
  std::uint64_t clear_count() const { return m_cleared; }
  const std::string& empty_text() const { return m_empty_text; }
  // Called after every change (the widget's repaint).
  void set_redraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }

 private:
  void redraw() {
    if (m_redraw) m_redraw();
  }
  std::deque<LogLine> m_lines;
  std::uint64_t m_pushed = 0;
  std::uint64_t m_cleared = 0;
  std::string m_empty_text;
  std::function<void()> m_redraw;
};

}  // namespace kivo::gui
