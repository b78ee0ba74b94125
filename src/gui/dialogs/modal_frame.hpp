#pragma once

// The frame every general dialog is drawn in: a backdrop in `overlay` over the
// whole window and, centred on it, a 420 px panel with its title, close button,
// body and a footer of buttons. Both enter with a short animation.

#include <string>
#include <string_view>

#include <QWidget>

#include "gui/ui/box.hpp"

class QVariantAnimation;

namespace kivo::gui {

class DevtoolApp;

class ModalFrame : public QWidget {
  Q_OBJECT

 public:
  static constexpr int k_width = 420;
  static constexpr int k_panel_ms = 150;
  static constexpr int k_backdrop_ms = 120;

  // The frame `instance` ("modal-backdrop-N", "modal-box-N", "modal-close-N") over `parent`
  // (the dialog layer), with `body` and `footer` (a row of buttons) placed inside.
  ModalFrame(DevtoolApp& app, std::uint64_t instance, QWidget* body, QWidget* footer, QWidget* parent);
  void set_title(std::string_view title);
  Box* panel() const { return m_panel; }
  QVariantAnimation* panel_animation() const { return m_panel_anim; }
  QVariantAnimation* backdrop_animation() const { return m_backdrop_anim; }
  // Show the entry at eased progress: the panel's opacity and 6 px slide, the backdrop's opacity.
  void apply_panel_progress(float t);
  void apply_backdrop_progress(float t);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place_panel();

  DevtoolApp& m_app;
  Box* m_panel = nullptr;
  TextLabel* m_title;
  QWidget* m_panel_holder;
  QVariantAnimation* m_panel_anim;
  QVariantAnimation* m_backdrop_anim;
  float m_panel_offset = 6;
  float m_backdrop_opacity = 0;
};

}  // namespace kivo::gui
