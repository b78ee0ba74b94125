#pragma once

// The widget that draws the drawer's report lines (log_lines.hpp) as rows (one text line each,
// more for a message of several lines), of which only the visible ones are painted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>

#include "gui/ui/log_lines.hpp"

namespace kivo::gui {

// The widget "devtool-log-list" over a LogListView: the empty text centred, or the rows.
class LogListWidget : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogListWidget(std::shared_ptr<LogListView> model, QWidget* parent = nullptr);
  ~LogListWidget() override;
  // The height of a row of one Latin text line; a message of n lines gets n text lines, and a
  // line drawn partly by a fallback font (Chinese) the height that font needs.
  int row_height() const;
  // The height of row `index`, padding included.
  int row_height_at(std::size_t index) const { return row_top(index + 1) - row_top(index); }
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
  // Bring m_tops up to the model's lines.
  void measure_rows();
  static int text_lines(const LogLine& line);
  // The height of the line's text, without the row's padding.
  int text_height(const LogLine& line) const;
  std::shared_ptr<LogListView> m_model;
  // Where each row starts, and where the last one ends, counted from the first row ever
  // measured since the last clear: a new line adds one entry and a dropped one takes the first
  // away, so a line costs the same in a full list as in an empty one.
  std::deque<std::int64_t> m_tops;
  std::uint64_t m_measured_pushed = 0;   // the model's counts when m_tops was last brought up to date
  std::uint64_t m_measured_cleared = 0;
  std::pair<std::size_t, std::size_t> m_painted{0, 0};
  mutable std::unordered_map<std::string, int> m_heights;  // measured texts that needed shaping
};

}  // namespace kivo::gui
