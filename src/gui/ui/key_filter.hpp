#pragma once

// The one application-wide filter that keeps key input inside the open overlay: while a popup
// or a dialog is open, keys and input-method text for any widget outside it are dropped, so
// typing never reaches a field of the page behind (a focused, now hidden, password field).

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kivo::gui {

class OverlayKeyFilter : public QObject {
  Q_OBJECT

 public:
  // `open_layer()` is the layer whose widgets may take keys now (the popup layer while a popup
  // is open, else the dialog layer while a dialog is), or null when nothing is open.
  explicit OverlayKeyFilter(std::function<QWidget*()> open_layer, QObject* parent = nullptr);
  // Install on the application (removed again when the filter is destroyed).
  void install();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<QWidget*()> m_open_layer;
};

// Takes the keyboard focus away from the page when a dialog opens and gives it back to the
// same widget, if it still exists, when the dialog closes.
class FocusKeeper {
 public:
  // Call on every sync with whether a dialog is open and the layer that holds it.
  void follow(bool dialog_open, QWidget* dialog_layer);

 private:
  bool m_open = false;
  QPointer<QWidget> m_before;
};

}  // namespace kivo::gui
