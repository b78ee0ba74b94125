/*
 * Holds the log's lines and empty text, and calls the redraw callback last in each change, so the
 * view sees lines and counters that agree.
 */
#include "gui/ui/log_lines.hpp"

#include "gui/base/texts.hpp"

namespace kivo::gui {

Slot log_level_slot(LogLevel level) {
  switch (level) {
    case LogLevel::info: return Slot::secondary_text;
    case LogLevel::success: return Slot::success;
    case LogLevel::warn: return Slot::warning;
    case LogLevel::error: return Slot::destructive;
  }
  return Slot::secondary_text;
}

LogListView::LogListView(Locale locale) : m_empty_text(tr(texts::log_empty, locale)) {}

void LogListView::push_line(LogLine line) {
  if (m_lines.size() >= k_max_lines) m_lines.pop_front();
  m_lines.push_back(std::move(line));
  // Dropped lines stay counted: after 2001 pushes without a clear this is 2001 while 2000 lines
  // remain.
  ++m_pushed;
  redraw();
}

void LogListView::clear() {
  m_lines.clear();
  ++m_cleared;
  redraw();
}

void LogListView::set_empty_text_for_locale(Locale locale) {
  m_empty_text = std::string(tr(texts::log_empty, locale));
  redraw();
}

}  // namespace kivo::gui
