#pragma once

// The one application-wide filter that closes the open popup on a left press elsewhere.

#include <functional>

#include <QObject>

namespace kivo::gui {

// While `is_open()` holds, a left press whose target (or an ancestor) does not stop the press
// calls `close()`; other buttons do nothing. Each press counts once, however far it propagates.
class PopupPressFilter : public QObject {
  Q_OBJECT

 public:
  PopupPressFilter(std::function<bool()> is_open, std::function<void()> close, QObject* parent = nullptr);
  // Install on the application (removed again when the filter is destroyed).
  void install();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> m_is_open;
  std::function<void()> m_close;
};

}  // namespace kivo::gui
