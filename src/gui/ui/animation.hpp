#pragma once

// The easing curves and steps of the window's animations, as pure functions.

namespace kivo::gui {

// 1 - (1 - t)^3 with t clamped to [0, 1]: every one-shot animation's curve.
float ease_out_cubic(float t);

// The pulsing dot's curve: base + amplitude × ((sin 2πt + sin³ 2πt) / 2 + 1) / 2 (single precision).
float pulse_easing(float base, float amplitude, float t);
// The pulsing dot's base and amplitude.
inline constexpr float k_pulse_base = 0.35f;
inline constexpr float k_pulse_amplitude = 0.65f;

// The look of a popup entering at eased progress t: fully shown at 1, 4 px lower and clear at 0.
struct PopupEnterFrame {
  float opacity;
  float top_margin;
};
PopupEnterFrame animate_popup_enter(float t);

// Durations in milliseconds.
inline constexpr int k_select_popup_ms = 110;
inline constexpr int k_switch_ms = 130;
inline constexpr int k_pulse_ms = 1200;

}  // namespace kivo::gui
