#pragma once

// The on/off toggle: a 36 × 20 track with a 16 px knob. It only draws the value it is given;
// a change of that value slides the knob and blends the colours over 130 ms.

#include <cstdint>
#include <functional>
#include <string_view>

#include <QWidget>

#include "gui/theme.hpp"

class QVariantAnimation;

namespace kivo::gui {

// The per-switch memory across syncs: how many changes were seen, and the last value.
struct SwitchAnimState {
  std::uint64_t generation = 0;
  bool checked = false;
  // Count a change of `checked`; the generation after it.
  std::uint64_t observe_checked(bool value);
};

// What one frame of a switch shows.
struct SwitchFrame {
  Hsla track;
  Hsla knob;
  float knob_x;
};
// The resting look of a value.
SwitchFrame switch_static(bool checked, const Theme& theme);
// The animation's from and to, for a change to `checked`.
struct SwitchCapture {
  Hsla track_from, track_to, knob_from, knob_to;
  float x_from, x_to;
};
SwitchCapture switch_capture(bool checked, const Theme& theme);
// The frame at eased progress p (colours blended component-wise with p clamped to [0, 1]).
SwitchFrame switch_animate_step(const SwitchCapture& capture, float p);

class Switch : public QWidget {
  Q_OBJECT

 public:
  // The switch "id", first drawn at rest in `checked`.
  Switch(std::string_view id, bool checked, QWidget* parent = nullptr);
  // Show `checked`; a change from the last value starts the animation "anim-{generation}".
  void set_checked(bool checked);
  bool is_checked() const { return m_state.checked; }
  std::uint64_t generation() const { return m_state.generation; }
  // The click callback; the owner decides the new value.
  void set_on_click(std::function<void()> on_click);
  // The running or last animation; null before the first change.
  QVariantAnimation* animation() const { return m_animation; }
  // The frame drawn now.
  SwitchFrame current_frame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SwitchAnimState m_state;
  QVariantAnimation* m_animation = nullptr;
  std::function<void()> m_on_click;
  bool m_hovered = false;
  bool m_pressed = false;
};

}  // namespace kivo::gui
