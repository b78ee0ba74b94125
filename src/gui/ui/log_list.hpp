#pragma once

// The report lines of the "Tasks & Output" drawer: at most 2000, oldest first, drawn as rows
// (one text line each, more for a message of several lines) of which only the visible ones are
// painted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>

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
  const std::string& empty_text() const { return m_empty_text; }
  // Called after every change (the widget's repaint).
  void set_redraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }

 private:
  void redraw() {
    if (m_redraw) m_redraw();
  }
  std::deque<LogLine> m_lines;
  std::string m_empty_text;
  std::function<void()> m_redraw;
};

// The widget "devtool-log-list" over a LogListView: the empty text centred, or the rows.
class LogListWidget : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogListWidget(std::shared_ptr<LogListView> model, QWidget* parent = nullptr);
  ~LogListWidget() override;
  // The height of a row of one text line; a message of n lines gets n text lines.
  int row_height() const;
  // Where row `index` starts in the scrolled content.
  int row_top(std::size_t index) const;
  // The index range of the rows the last paint drew.
  std::pair<std::size_t, std::size_t> painted_range() const { return m_painted; }
  const LogListView& model() const { return *m_model; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_scroll_range();
  static int text_lines(const LogLine& line);
  std::shared_ptr<LogListView> m_model;
  std::vector<int> m_tops;  // row tops, and the content's height last
  std::pair<std::size_t, std::size_t> m_painted{0, 0};
};

}  // namespace kivo::gui
