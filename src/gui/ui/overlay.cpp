/*
 * Stacks a dialog layer and a popup layer over a host widget, each as large as the host but masked
 * to its shown children, so mouse input elsewhere reaches the content beneath. Event filters drive
 * this: the host's events keep the layers sized and on top, and the children's show, hide, move
 * and resize events recompute the mask. A layer with nothing to show hides itself.
 */
#include "gui/ui/overlay.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QMetaObject>
#include <QRegion>

namespace kivo::gui {

OverlayLayer::OverlayLayer(QWidget* host) : QWidget(host) {
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(host->rect());
  host->installEventFilter(this);
  hide();
}

void OverlayLayer::update_area() {
  QRegion area;
  for (QObject* child : children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // isHidden reflects the child's own state; isVisible would be false for every child of a
    // hidden layer, which could then never show again.
    if (w != nullptr && !w->isHidden()) area += w->geometry();
  }
  if (area.isEmpty()) {
    clearMask();
    hide();
    return;
  }
  setMask(area);
  if (isHidden()) show();
}

void OverlayLayer::keep_below(OverlayLayer* above) { m_above = above; }

bool OverlayLayer::event(QEvent* event) {
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (event->type() == QEvent::ChildAdded && child->isWidgetType()) child->installEventFilter(this);
    update_area();
  }
  return QWidget::event(event);
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Content added to the host later still stays under the layers.
    // (Queued: the new child takes its place in the stacking order after this event.)
    if (event->type() == QEvent::ChildAdded && !qobject_cast<OverlayLayer*>(static_cast<QChildEvent*>(event)->child())) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            raise();
            // Raising the dialog layer alone would put it over the popups, so the layer above is
            // raised after it.
            if (m_above != nullptr) m_above->raise();
          },
          Qt::QueuedConnection);
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::ShowToParent:  // also while the layer itself is hidden
    case QEvent::HideToParent:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
      update_area();
      break;
    default:
      break;
  }
  return false;
}

OverlayLayers::OverlayLayers(QWidget* host) : m_dialogs(new OverlayLayer(host)), m_popups(new OverlayLayer(host)) {
  m_dialogs->setObjectName("dialog-layer");
  m_popups->setObjectName("popup-layer");
  m_dialogs->keep_below(m_popups);
  raise();
}

void OverlayLayers::raise() {
  m_dialogs->raise();
  m_popups->raise();
}

// Both origins are mapped to the layer's window, which must contain the widget: (120, 80) minus
// (20, 30) gives (100, 50).
QRect rect_in(const QWidget* widget, const QWidget* layer) {
  return QRect(widget->mapTo(layer->window(), QPoint(0, 0)) - layer->mapTo(layer->window(), QPoint(0, 0)),
               widget->size());
}

}  // namespace kivo::gui
