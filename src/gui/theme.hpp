#pragma once

// The colour table every widget, page and dialog of the window draws with.

#include <cstdint>
#include <optional>
#include <string_view>

#include "service/settings.hpp"

namespace kivo::gui {

// A colour as hue (fraction of a turn), saturation, lightness and alpha, each 0 to 1.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  bool operator==(const Hsla&) const = default;
};

// The HSLA colour of "#rrggbb" or "#rrggbbaa" (single precision); absent for other texts.
std::optional<Hsla> hsla_from_hex(std::string_view hex);
// The component-wise blend from `from` to `to` at `t` (the hue as a plain number).
Hsla mix(const Hsla& from, const Hsla& to, float t);

// Which palette a Theme holds.
enum class ThemeKind : std::uint8_t { light = 0, dark = 1, solarized_light = 2, one_dark = 3 };

// The window's appearance as the platform reports it; 2 and above are dark.
enum class Appearance : std::uint8_t { light = 0, vibrant_light = 1, dark = 2, vibrant_dark = 3 };

// The 29 colour slots, in the order of the Theme's fields.
enum class Slot : std::uint8_t {
  background, foreground, card, card_foreground, popover, popover_foreground, primary, primary_hover,
  primary_foreground, secondary, secondary_hover, secondary_foreground, muted, muted_foreground,
  secondary_text, accent, accent_foreground, destructive, destructive_hover, destructive_foreground,
  card_border, border, input_border, ring, success, warning, info, selection, overlay,
};
inline constexpr int k_slot_count = 29;
// The field name of `slot` ("muted_foreground"), as widgets store it.
std::string_view slot_name(Slot slot);
// The slot named `name`; absent for an unknown name.
std::optional<Slot> slot_from_name(std::string_view name);

// One resolved palette: a plain value, copied freely.
struct Theme {
  Hsla background, foreground, card, card_foreground, popover, popover_foreground, primary, primary_hover,
      primary_foreground, secondary, secondary_hover, secondary_foreground, muted, muted_foreground, secondary_text,
      accent, accent_foreground, destructive, destructive_hover, destructive_foreground, card_border, border,
      input_border, ring, success, warning, info, selection, overlay;
  ThemeKind kind = ThemeKind::light;

  // The light palette.
  static Theme light();
  // The dark palette.
  static Theme dark();
  // The solarized light palette.
  static Theme solarized_light();
  // The one dark palette.
  static Theme one_dark();
  // The palette for a setting; `system` follows the appearance (dark from 2 on).
  static Theme from_setting(ThemeSetting setting, Appearance appearance);

  // The colour of `slot`.
  const Hsla& get(Slot slot) const;
  bool operator==(const Theme&) const = default;
};

// The application-wide theme (the light palette until one is set); read by copy.
Theme current_theme();
// Replace the application-wide theme whole (main thread only).
void set_current_theme(const Theme& theme);

}  // namespace kivo::gui
