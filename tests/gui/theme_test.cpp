/*
 * These tests pin the theme module: hex parsing, the palette chosen for a setting and a system
 * appearance, relations between the four palettes, slot names and the current theme. Parsed
 * colours are compared within a tolerance, while whole palettes are compared for equality. Tests
 * that walk the slots count from 0 to k_slot_count and cast, so the slot values must be contiguous
 * from 0. The last test writes the process-wide current theme and puts the old one back.
 */
#include "gui/theme.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace kivo::gui {
namespace {

void expect_near(const Hsla& got, const Hsla& want) {
  EXPECT_NEAR(got.h, want.h, 1e-6);
  EXPECT_NEAR(got.s, want.s, 1e-6);
  EXPECT_NEAR(got.l, want.l, 1e-6);
  EXPECT_NEAR(got.a, want.a, 1e-6);
}

TEST(Theme, HexToHslaExamples) {
  struct Case {
    const char* hex;
    Hsla want;
  };
  // Expected values are hue, saturation, lightness and alpha, each as a fraction of 1. For #dc2626
  // the channels are 220, 38 and 38 of 255: lightness is (220 + 38) / 510 = 0.505882 and
  // saturation is 182 / (510 - 258) = 0.722222. An optional fourth pair is alpha, so 33 gives 51 /
  // 255 = 0.2.
  const Case cases[] = {
      {"#ffffff", {0, 0, 1, 1}},
      {"#dc2626", {0, 0.722222f, 0.505882f, 1}},
      {"#282c34", {0.611111f, 0.130435f, 0.180392f, 1}},
      {"#3b82f633", {0.603387f, 0.912195f, 0.598039f, 0.2f}},
      {"#00000044", {0, 0, 0, 0.266667f}},
      {"#00000066", {0, 0, 0, 0.4f}},
      {"#00000077", {0, 0, 0, 0.466667f}},
      {"#00000000", {0, 0, 0, 0}},
      {"#737373", {0, 0, 0.450980f, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto got = hsla_from_hex(c.hex);
    ASSERT_TRUE(got);
    expect_near(*got, c.want);
  }
  // Rejected in turn: no leading #, five digits, and digits that are not hexadecimal.
  EXPECT_FALSE(hsla_from_hex("ffffff"));
  EXPECT_FALSE(hsla_from_hex("#fffff"));
  EXPECT_FALSE(hsla_from_hex("#gggggg"));
}

TEST(Theme, PaletteChoiceOverSettingsAndAppearances) {
  const Appearance appearances[] = {Appearance::light, Appearance::vibrant_light, Appearance::dark,
                                    Appearance::vibrant_dark};
  for (Appearance a : appearances) {
    SCOPED_TRACE(static_cast<int>(a));
    // This relies on the enum's values: both light appearances below 2, both dark ones at 2 or
    // above.
    const bool dark = static_cast<int>(a) >= 2;
    EXPECT_EQ(Theme::from_setting(ThemeSetting::system, a).kind, dark ? ThemeKind::dark : ThemeKind::light);
    EXPECT_EQ(Theme::from_setting(ThemeSetting::system, a), dark ? Theme::dark() : Theme::light());
    EXPECT_EQ(Theme::from_setting(ThemeSetting::light, a), Theme::light());
    EXPECT_EQ(Theme::from_setting(ThemeSetting::dark, a), Theme::dark());
    EXPECT_EQ(Theme::from_setting(ThemeSetting::solarized_light, a).kind, ThemeKind::solarized_light);
    EXPECT_EQ(Theme::from_setting(ThemeSetting::one_dark, a).kind, ThemeKind::one_dark);
  }
  // An appearance the platform cannot name counts as light.
  EXPECT_EQ(Theme::from_setting(ThemeSetting::system, static_cast<Appearance>(0)).kind, ThemeKind::light);
}

TEST(Theme, PalettesShareAndDifferWhereTheTablesSay) {
  const Theme light = Theme::light(), dark = Theme::dark(), sol = Theme::solarized_light(), one = Theme::one_dark();
  EXPECT_EQ(light.ring, dark.ring);
  EXPECT_EQ(light.success, dark.success);
  EXPECT_EQ(light.destructive_foreground, dark.destructive_foreground);
  EXPECT_EQ(dark.destructive_hover, light.destructive);
  EXPECT_EQ(sol.ring, sol.info);
  EXPECT_EQ(sol.border, sol.input_border);
  EXPECT_EQ(one.selection, dark.selection);
  EXPECT_EQ(one.card_border.a, 0.0f);
  expect_near(one.background, *hsla_from_hex("#282c34"));
  expect_near(sol.foreground, *hsla_from_hex("#657b83"));
  // Only selection, overlay and the one dark card border are translucent.
  for (const Theme* t : {&light, &dark, &sol, &one}) {
    for (int i = 0; i < k_slot_count; ++i) {
      const Slot slot = static_cast<Slot>(i);
      // The flag is compared both ways, so a listed slot that turns opaque fails just as an
      // unlisted one that turns translucent does.
      const bool translucent = slot == Slot::selection || slot == Slot::overlay ||
                               (t == &one && slot == Slot::card_border);
      EXPECT_EQ(t->get(slot).a < 1.0f, translucent) << slot_name(slot);
    }
  }
}

TEST(Theme, SlotNamesRoundTrip) {
  for (int i = 0; i < k_slot_count; ++i) {
    const Slot slot = static_cast<Slot>(i);
    EXPECT_EQ(slot_from_name(slot_name(slot)), slot);
  }
  EXPECT_EQ(slot_name(Slot::muted_foreground), "muted_foreground");
  EXPECT_EQ(Theme::light().get(Slot::overlay), Theme::light().overlay);
  EXPECT_FALSE(slot_from_name("nope"));
}

TEST(Theme, GlobalIsReplacedWhole) {
  const Theme before = current_theme();
  set_current_theme(Theme::one_dark());
  EXPECT_EQ(current_theme(), Theme::one_dark());
  set_current_theme(before);
}

}  // namespace
}  // namespace kivo::gui
