#pragma once

// Stand-ins for the toolkit's text input and log list models until they land.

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

class TextInput {
 public:
  explicit TextInput(std::string placeholder = {}) : m_placeholder(std::move(placeholder)) {}
  const std::string& text() const { return m_text; }
  const std::string& placeholder() const { return m_placeholder; }
  void set_placeholder(std::string p) { m_placeholder = std::move(p); }
  void set_text_from_string(std::string t) { m_text = std::move(t); m_caret = m_text.size(); }
  void set_text_from_display(std::string t) { set_text_from_string(std::move(t)); }
  std::size_t caret() const { return m_caret; }
  void set_masked(bool m) { m_masked = m; }
  bool masked() const { return m_masked; }

 private:
  std::string m_text, m_placeholder;
  std::size_t m_caret = 0;
  bool m_masked = false;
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
    if (m_lines.size() >= 2000) m_lines.pop_front();
    m_lines.push_back(std::move(l));
  }
  std::deque<LogLine> m_lines;
  std::string m_empty;
};

}  // namespace kivo::gui
