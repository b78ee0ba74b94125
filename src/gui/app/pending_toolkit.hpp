/*
 * Keeps log lines in arrival order for a view to read, with both push methods going through one
 * bounded path that discards the oldest.
 */
#pragma once

// A stand-in for the toolkit's log list model until it lands.

#include <cstdint>
#include <deque>
#include <string>

#include "service/task.hpp"

namespace kivo::gui {

struct LogLine {
  std::string text;
  std::uint64_t task_id = 0;
  LogLevel level = LogLevel::info;
};

class LogListView {
 public:
  explicit LogListView(std::string empty_text) : m_empty(std::move(empty_text)) {}
  void push_line(LogLine l) { push(std::move(l)); }
  void push_task_line(LogLine l) { push(std::move(l)); }
  void clear() { m_lines.clear(); }
  const std::deque<LogLine>& lines() const { return m_lines; }
  const std::string& empty_text() const { return m_empty; }

 private:
  void push(LogLine l) {
    // Making room first holds the size at 2000 or less: the 2001st line pushes out the first.
    if (m_lines.size() >= 2000) m_lines.pop_front();
    m_lines.push_back(std::move(l));
  }
  std::deque<LogLine> m_lines;
  std::string m_empty;
};

}  // namespace kivo::gui
