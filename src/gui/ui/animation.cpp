/*
 * Computes animation values from progress t alone, with no stored state.
 */
#include "gui/ui/animation.hpp"

#include <algorithm>
#include <cmath>

namespace kivo::gui {

float ease_out_cubic(float t) {
  const float c = std::clamp(t, 0.0f, 1.0f);
  const float r = 1.0f - c;
  return 1.0f - r * r * r;
}

float pulse_easing(float base, float amplitude, float t) {
  const float x = (t + t) * 3.1415927f;
  // At t = 0.25 the sine is 1, so v becomes 1 and the result base + amplitude.
  const float s = std::sin(x);
  float v = (s + s * s * s) * 0.5f;
  v = (v + 1.0f) * 0.5f;
  return base + amplitude * v;
}

PopupEnterFrame animate_popup_enter(float t) { return {t, (1.0f - t) * 4.0f}; }

}  // namespace kivo::gui
