/*
 * Keeps keyboard input with an open overlay in two ways. The application-wide filter swallows key
 * and input-method events aimed at widgets of the same window outside the open layer, while
 * FocusKeeper takes focus off the page on opening and restores it on closing.
 */
#include "gui/ui/key_filter.hpp"

#include <utility>

#include <QApplication>
#include <QEvent>

namespace kivo::gui {

OverlayKeyFilter::OverlayKeyFilter(std::function<QWidget*()> open_layer, QObject* parent)
    : QObject(parent), m_open_layer(std::move(open_layer)) {}

void OverlayKeyFilter::install() { QCoreApplication::instance()->installEventFilter(this); }

bool OverlayKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
      break;
    default:
      return false;
  }
  if (!watched->isWidgetType()) return false;
  QWidget* layer = m_open_layer();
  if (layer == nullptr) return false;
  auto* target = static_cast<QWidget*>(watched);
  // Only widgets of this window are judged; another top-level window (the folder picker) keeps its keys.
  if (target->window() != layer->window()) return false;
  // Returning true drops the event; the layer itself and its descendants still get theirs.
  return target != layer && !layer->isAncestorOf(target);
}

void FocusKeeper::follow(bool dialog_open, QWidget* dialog_layer) {
  // Repeated syncs in the same state do nothing, so the widget remembered at opening is not
  // overwritten.
  if (dialog_open == m_open) return;
  m_open = dialog_open;
  if (dialog_open) {
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && focused != dialog_layer && !dialog_layer->isAncestorOf(focused)) {
      m_before = focused;
      focused->clearFocus();
    }
    return;
  }
  QWidget* before = m_before;
  m_before = nullptr;
  // The QPointer is null if the widget was destroyed meanwhile, and one that is no longer visible
  // is not focused.
  if (before != nullptr && before->isVisible()) before->setFocus(Qt::OtherFocusReason);
}

}  // namespace kivo::gui
