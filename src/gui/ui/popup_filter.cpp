#include "gui/ui/popup_filter.hpp"

#include <utility>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include "gui/ui/element.hpp"

namespace kivo::gui {

PopupPressFilter::PopupPressFilter(std::function<bool()> is_open, std::function<void()> close, QObject* parent)
    : QObject(parent), m_is_open(std::move(is_open)), m_close(std::move(close)) {}

void PopupPressFilter::install() { QCoreApplication::instance()->installEventFilter(this); }

bool PopupPressFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
  auto* press = static_cast<QMouseEvent*>(event);
  if (press->button() != Qt::LeftButton) return false;
  // The first widget that sees a press is the deepest one under the pointer; a press that it
  // ignores travels on to its parents and must not be judged again there.
  auto* target = static_cast<QWidget*>(watched);
  if (target->childAt(press->position().toPoint()) != nullptr) return false;
  if (m_is_open() && !stops_press(target)) m_close();
  return false;
}

}  // namespace kivo::gui
