#pragma once

// Overlay layers inside the main window: dialogs and, above them, popups. They are child
// widgets placed with setGeometry, never top-level windows, so they run offscreen and appear
// in grabbed pictures.

#include <QWidget>

namespace kivo::gui {

// A transparent layer that covers its host and takes presses only over its visible children.
class OverlayLayer : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayLayer(QWidget* host);
  // Recompute the area that takes presses (the visible children) and show or hide the layer.
  void update_area();
  // Keep `above` stacked over this layer whenever this layer is raised.
  void keep_below(OverlayLayer* above);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OverlayLayer* m_above = nullptr;
};

// The two layers of a window, the popup layer above the dialog layer, both above the content.
class OverlayLayers {
 public:
  explicit OverlayLayers(QWidget* host);
  // The layer that holds the open dialog.
  OverlayLayer* dialog_layer() const { return m_dialogs; }
  // The layer that holds the open popup.
  OverlayLayer* popup_layer() const { return m_popups; }
  // Put both layers back on top of the host's other children.
  void raise();

 private:
  OverlayLayer* m_dialogs;
  OverlayLayer* m_popups;
};

// The rectangle of `widget` in the coordinates of `layer` (for placing a popup by its trigger).
QRect rect_in(const QWidget* widget, const QWidget* layer);

}  // namespace kivo::gui
