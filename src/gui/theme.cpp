/*
 * Turns palettes written as hex texts into Theme values and holds the one theme the application
 * draws with. build() passes each text through hsla_from_hex() and stores it in the field that
 * k_members gives for that index. The names, the four palettes and k_members are parallel tables
 * in the order of Slot, so a slot that is added or moved must change in all of them.
 */
#include "gui/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace kivo::gui {

namespace {

constexpr std::array<std::string_view, k_slot_count> k_slot_names = {
    "background", "foreground", "card", "card_foreground", "popover", "popover_foreground", "primary",
    "primary_hover", "primary_foreground", "secondary", "secondary_hover", "secondary_foreground", "muted",
    "muted_foreground", "secondary_text", "accent", "accent_foreground", "destructive", "destructive_hover",
    "destructive_foreground", "card_border", "border", "input_border", "ring", "success", "warning", "info",
    "selection", "overlay",
};

using Palette = std::array<const char*, k_slot_count>;

// Read by position: the eighth text, #2e2e2e, is primary_hover. A list shorter than k_slot_count
// would still compile and leave null pointers at its end, which build() would then read. The last
// two carry alpha: 33 is 51 / 255 = 0.2.
constexpr Palette k_light = {
    "#ffffff", "#0a0a0a", "#ffffff", "#0a0a0a", "#ffffff", "#0a0a0a", "#171717", "#2e2e2e", "#fafafa", "#e8e8e8",
    "#dcdcdc", "#171717", "#ebebeb", "#737373", "#5a5a5a", "#e5e5e5", "#171717", "#dc2626", "#b91c1c", "#ffffff",
    "#e0e0e0", "#d8d8d8", "#dcdcdc", "#737373", "#10b981", "#ca8a04", "#7c3aed", "#3b82f633", "#00000044",
};
constexpr Palette k_dark = {
    "#0a0a0a", "#fafafa", "#171717", "#fafafa", "#171717", "#fafafa", "#e5e5e5", "#cccccc", "#171717", "#262626",
    "#323232", "#fafafa", "#222222", "#a1a1a1", "#b5b5b5", "#2a2a2a", "#fafafa", "#ef4444", "#dc2626", "#ffffff",
    "#262626", "#2c2c2c", "#333333", "#737373", "#10b981", "#eab308", "#8b5cf6", "#528bff44", "#00000077",
};
// ring, info and selection share one blue; selection has it at alpha 0.2.
constexpr Palette k_solarized_light = {
    "#fdf6e3", "#657b83", "#eee8d5", "#657b83", "#fdf6e3", "#657b83", "#586e75", "#475b62", "#fdf6e3", "#e6dfcb",
    "#ddd5bf", "#586e75", "#eee8d5", "#93a1a1", "#7f8e91", "#e3dcc6", "#586e75", "#dc322f", "#c12926", "#fdf6e3",
    "#ddd6c1", "#d6ceb8", "#d6ceb8", "#268bd2", "#859900", "#b58900", "#268bd2", "#268bd233", "#00000033",
};
// card_border is fully transparent here (alpha 00), so cards stand out by their fill alone.
constexpr Palette k_one_dark = {
    "#282c34", "#abb2bf", "#21252b", "#abb2bf", "#21252b", "#abb2bf", "#404754", "#4c5464", "#f8fafd", "#30333d",
    "#393e4a", "#c0bdbd", "#2c313c", "#7f848e", "#8e94a0", "#323842", "#d7dae0", "#c24038", "#d14b43", "#ffffff",
    "#00000000", "#323741", "#1d1f23", "#528bff", "#98c379", "#d19a66", "#61afef", "#528bff44", "#00000066",
};

// Maps a slot's number to its field, which lets build() and get() reach a field by index without a
// switch.
constexpr std::array<Hsla Theme::*, k_slot_count> k_members = {
    &Theme::background,
    &Theme::foreground,
    &Theme::card,
    &Theme::card_foreground,
    &Theme::popover,
    &Theme::popover_foreground,
    &Theme::primary,
    &Theme::primary_hover,
    &Theme::primary_foreground,
    &Theme::secondary,
    &Theme::secondary_hover,
    &Theme::secondary_foreground,
    &Theme::muted,
    &Theme::muted_foreground,
    &Theme::secondary_text,
    &Theme::accent,
    &Theme::accent_foreground,
    &Theme::destructive,
    &Theme::destructive_hover,
    &Theme::destructive_foreground,
    &Theme::card_border,
    &Theme::border,
    &Theme::input_border,
    &Theme::ring,
    &Theme::success,
    &Theme::warning,
    &Theme::info,
    &Theme::selection,
    &Theme::overlay,
};

Theme build(const Palette& palette, ThemeKind kind) {
  Theme theme;
  // The result is dereferenced unchecked, so every palette text must be a well-formed colour.
  for (std::size_t i = 0; i < palette.size(); ++i) theme.*k_members[i] = *hsla_from_hex(palette[i]);
  theme.kind = kind;
  return theme;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Built at the first call, so it is ready even for code that runs during static initialisation.
Theme& global_theme() {
  static Theme theme = Theme::light();
  return theme;
}

}  // namespace

std::optional<Hsla> hsla_from_hex(std::string_view hex) {
  if (hex.empty() || hex[0] != '#' || (hex.size() != 7 && hex.size() != 9)) return std::nullopt;
  // Alpha starts at 255, so the six-digit form comes out opaque.
  std::array<float, 4> bytes = {0, 0, 0, 255};
  // i is 0, 2, 4 and, for nine characters, 6; the digits sit at i + 1 and i + 2, past the '#', and
  // i / 2 numbers the channel.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_digit(hex[i + 1]);
    int lo = hex_digit(hex[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i / 2] = static_cast<float>(hi * 16 + lo);
  }
  const float r = bytes[0] / 255.0f, g = bytes[1] / 255.0f, b = bytes[2] / 255.0f;
  const float alpha = bytes[3] / 255.0f;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float d = max - min;
  const float l = (max + min) * 0.5f;
  float s = 0.0f;
  // Black and white would divide by zero here and keep saturation 0. For #dc2626, d is 0.714 and l
  // is 0.506, so s = 0.714 / (2 - 1.012) = 0.72.
  if (l != 0.0f && l != 1.0f) s = l < 0.5f ? d / (l + l) : d / (2.0f - (l + l));
  float h = 0.0f;
  // Greys have no hue and stay at 0, which also avoids dividing by d = 0.
  if (d != 0.0f) {
    if (max == r) {
      float m = std::fmod((g - b) / d, 6.0f);
      // fmod keeps the sign, so a red with more blue than green comes out negative: #ff0080 gives
      // -0.5, then 5.5, and a hue of 0.916.
      if (m < 0.0f) m += 6.0f;
      h = m / 6.0f;
    } else if (max == g) {
      // Green is two sixths of a turn: #10b981 gives (129 - 16) / 169 + 2 = 2.67, a hue of 0.445.
      h = ((b - r) / d + 2.0f) / 6.0f;
    } else {
      h = ((r - g) / d + 4.0f) / 6.0f;
    }
  }
  return Hsla{h, s, l, alpha};
}

// t is not clamped, so values outside 0 to 1 overshoot. The hue does not take the short way round:
// 0.9 to 0.1 at 0.5 gives 0.5, the opposite side of the wheel.
Hsla mix(const Hsla& from, const Hsla& to, float t) {
  return Hsla{from.h + (to.h - from.h) * t, from.s + (to.s - from.s) * t, from.l + (to.l - from.l) * t,
              from.a + (to.a - from.a) * t};
}

std::string_view slot_name(Slot slot) { return k_slot_names[static_cast<std::size_t>(slot)]; }

std::optional<Slot> slot_from_name(std::string_view name) {
  for (std::size_t i = 0; i < k_slot_names.size(); ++i)
    if (k_slot_names[i] == name) return static_cast<Slot>(i);
  return std::nullopt;
}

Theme Theme::light() { return build(k_light, ThemeKind::light); }
Theme Theme::dark() { return build(k_dark, ThemeKind::dark); }
Theme Theme::solarized_light() { return build(k_solarized_light, ThemeKind::solarized_light); }
Theme Theme::one_dark() { return build(k_one_dark, ThemeKind::one_dark); }

Theme Theme::from_setting(ThemeSetting setting, Appearance appearance) {
  switch (setting) {
    case ThemeSetting::light: return light();
    case ThemeSetting::dark: return dark();
    case ThemeSetting::solarized_light: return solarized_light();
    case ThemeSetting::one_dark: return one_dark();
    // Only this case leaves the switch, so the appearance has no effect on an explicit choice.
    case ThemeSetting::system: break;
  }
  return static_cast<std::uint8_t>(appearance) >= 2 ? dark() : light();
}

// The reference points into this Theme, so it must not be kept from a temporary such as the result
// of current_theme().
const Hsla& Theme::get(Slot slot) const {
  return this->*k_members[static_cast<std::size_t>(slot)];
}

Theme current_theme() { return global_theme(); }
// Copies taken earlier through current_theme() keep their old colours.
void set_current_theme(const Theme& theme) { global_theme() = theme; }

}  // namespace kivo::gui
