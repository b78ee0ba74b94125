#pragma once

// The frame of an open popup: it draws the panel's two soft shadows and plays the entry
// animation (fade in while sliding 4 px up, eased with ease_out_cubic).

#include <string_view>

#include <QWidget>

class QVariantAnimation;

namespace kivo::gui {

class PopupHost : public QWidget {
  Q_OBJECT

 public:
  // Room around the panel for its shadows.
  static constexpr int k_shadow_margin = 8;
  // Host `panel`, entering with the animation `animation_id` over `duration_ms`.
  PopupHost(QWidget* panel, std::string_view animation_id, int duration_ms, QWidget* parent);
  // Put the panel's resting top-left corner at `at` (parent coordinates) with `size`.
  void place(QPoint at, QSize size);
  QWidget* panel() const { return m_panel; }
  QVariantAnimation* animation() const { return m_animation; }
  // Show the frame at eased progress t (for pictures and tests).
  void apply_progress(float t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* m_panel;
  QVariantAnimation* m_animation;
  float m_top_margin = 0;
};

}  // namespace kivo::gui
