#pragma once

// The widget that draws the drawer's report lines (log_lines.hpp) as uniform rows, of which only
// the visible ones are painted.

#include <cstddef>
#include <memory>
#include <utility>

#include <QAbstractScrollArea>

#include "gui/ui/log_lines.hpp"

namespace kivo::gui {

// The widget "devtool-log-list" over a LogListView: the empty text centred, or the rows.
class LogListWidget : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogListWidget(std::shared_ptr<LogListView> model, QWidget* parent = nullptr);
  ~LogListWidget() override;
  // The height every row gets.
  int row_height() const;
  // The index range of the rows the last paint drew.
  std::pair<std::size_t, std::size_t> painted_range() const { return m_painted; }
  const LogListView& model() const { return *m_model; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_scroll_range();
  std::shared_ptr<LogListView> m_model;
  std::pair<std::size_t, std::size_t> m_painted{0, 0};
};

}  // namespace kivo::gui
