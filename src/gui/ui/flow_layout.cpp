/*
 * Places children left to right and wraps them at the available width. One routine, arrange, both
 * measures and places, so the height heightForWidth reports matches what setGeometry uses at that
 * width. Items that report themselves empty, such as hidden widgets, take neither space nor gap.
 * The layout owns its items until takeAt hands one out.
 */
#include "gui/ui/flow_layout.hpp"

#include <algorithm>

#include <QWidget>

namespace kivo::gui {

FlowLayout::FlowLayout(QWidget* parent, int gap) : QLayout(parent), m_gap(gap) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(gap);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest child; as tall as the current width needs.
  int widest = 0;
  for (const QLayoutItem* item : m_items)
    if (!item->isEmpty()) widest = std::max(widest, item->sizeHint().width());
  const QMargins m = contentsMargins();
  // Before the first layout the geometry has no width, so the height is then computed at the
  // narrowest width, where the widest child just fits.
  const int width = geometry().width() > 0 ? geometry().width() : widest + m.left() + m.right();
  return {widest + m.left() + m.right(), heightForWidth(width)};
}

QSize FlowLayout::sizeHint() const {
  // Everything on one line when there is room for it.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : m_items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (shown++ > 0 ? m_gap : 0);
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// In a width of 100 with a gap of 8, children 40 and 50 wide end at 98 and share a line; a third
// of 30 would start at 106, so it wraps.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int line_height = 0;
  bool any = false;
  for (QLayoutItem* item : m_items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // A child that does not fit what is left of the line starts the next one (never the first on a line).
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += line_height + m_gap;
      line_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + m_gap;
    line_height = std::max(line_height, hint.height());
    any = true;
  }
  const QMargins m = contentsMargins();
  // y already includes the top margin, since area starts below it; subtracting rect.y() turns the
  // position into a height.
  return any ? y + line_height - rect.y() + m.bottom() : m.top() + m.bottom();
}

}  // namespace kivo::gui
