/*
 * These tests check the small building blocks of the interface: easing curves, buttons, cards,
 * dots, bars, dropdown options, icons and the switch. Builders are called directly and their
 * results read back through object names, dynamic properties, styles and child widgets, with
 * simulated mouse input where a press matters. Builders here return widgets without a parent, so
 * each test deletes what it built. Animations are checked at chosen times instead of by waiting
 * for them.
 */
#include "gui/ui/builders.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QVariantAnimation>

#include "gui/ui/animation.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/switch.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

TEST(Animation, EasingAndStepsAtTheirSamplePoints) {
  // The curve is 1 - (1 - t)³, so 0.5 gives 1 - 0.125 = 0.875. Inputs outside 0 to 1 are clamped
  // to the ends.
  EXPECT_FLOAT_EQ(ease_out_cubic(-1), 0);
  EXPECT_FLOAT_EQ(ease_out_cubic(0), 0);
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease_out_cubic(1), 1);
  EXPECT_FLOAT_EQ(ease_out_cubic(2), 1);
  // The first argument is the lowest value and the second the span above it: the pulse runs
  // between 0.35 and 0.35 + 0.65 = 1.0. It starts and ends at the midpoint, 0.35 + 0.325 = 0.675,
  // so a repeating animation has no jump where it wraps.
  EXPECT_NEAR(pulse_easing(0.35f, 0.65f, 0), 0.675f, 1e-6);
  EXPECT_NEAR(pulse_easing(0.35f, 0.65f, 0.25f), 1.0f, 1e-6);
  EXPECT_NEAR(pulse_easing(0.35f, 0.65f, 0.5f), 0.675f, 1e-6);
  EXPECT_NEAR(pulse_easing(0.35f, 0.65f, 0.75f), 0.35f, 1e-6);
  EXPECT_NEAR(pulse_easing(0.35f, 0.65f, 1), 0.675f, 1e-6);
  const struct {
    float t, opacity, margin;
  } popup[] = {{0, 0, 4}, {0.5f, 0.5f, 2}, {1, 1, 0}};
  for (const auto& c : popup) {
    EXPECT_FLOAT_EQ(animate_popup_enter(c.t).opacity, c.opacity);
    EXPECT_FLOAT_EQ(animate_popup_enter(c.t).top_margin, c.margin);
  }
}

TEST(Buttons, SizeAndVariantTables) {
  EXPECT_EQ(button_metrics(ButtonSize::small), (ButtonMetrics{26, 9, 12}));
  EXPECT_EQ(button_metrics(ButtonSize::medium), (ButtonMetrics{32, 11, 13}));
  EXPECT_EQ(button_colours(ButtonVariant::primary), (ButtonColours{Slot::primary, Slot::primary_hover, Slot::primary_foreground}));
  EXPECT_EQ(button_colours(ButtonVariant::secondary),
            (ButtonColours{Slot::secondary, Slot::secondary_hover, Slot::secondary_foreground}));
  EXPECT_EQ(button_colours(ButtonVariant::destructive),
            (ButtonColours{Slot::destructive, Slot::destructive_hover, Slot::destructive_foreground}));
  // A ghost button has no fill at rest, hence the empty optional; its accent colour appears on
  // hover.
  EXPECT_EQ(button_colours(ButtonVariant::ghost), (ButtonColours{std::nullopt, Slot::accent, Slot::foreground}));

  Box* b = build_button("btn-x", "Go", ButtonVariant::destructive, ButtonSize::small);
  EXPECT_EQ(b->objectName(), "btn-x");
  EXPECT_EQ(b->property("variant").toString(), "destructive");
  EXPECT_EQ(b->property("buttonSize").toString(), "small");
  EXPECT_EQ(b->height(), 26);
  int clicks = 0;
  b->set_on_click([&] { ++clicks; });
  b->show();
  QTest::mousePress(b, Qt::LeftButton);
  EXPECT_TRUE(b->is_pressed());
  // The pressed opacity holds only while the button is down. After the release the label is asked
  // instead, which also shows that nothing dimmed is left on its ancestors.
  EXPECT_FLOAT_EQ(inherited_opacity(b), 0.84f);
  QTest::mouseRelease(b, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_FLOAT_EQ(inherited_opacity(b->findChild<TextLabel*>()), 1.0f);
  delete b;

  Box* icon = build_icon_button("modal-close", Icon::x);
  EXPECT_EQ(icon->size(), QSize(26, 26));
  EXPECT_EQ(icon->findChild<IconWidget*>()->icon(), Icon::x);
  EXPECT_EQ(icon->style().pressed_opacity, 0.82f);
  delete icon;
}

TEST(Builders, CardsBadgesDotsAndBars) {
  Box* header = build_card_header("Title");
  // Direct children only, because a badge may hold widgets of its own that would distort the
  // count.
  EXPECT_EQ(header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
  delete header;
  Box* with = build_card_header("Title", build_status_badge("v1"));
  EXPECT_EQ(with->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
  delete with;

  PulsingDot* dot = build_pulsing_status_dot("status-dot-anim", Slot::info);
  EXPECT_EQ(dot->property("dotColor").toString(), "info");
  EXPECT_TRUE(dot->property("pulsing").toBool());
  EXPECT_EQ(dot->animation()->objectName(), "status-dot-anim");
  EXPECT_EQ(dot->animation()->duration(), 1200);
  // In Qt a loop count of -1 repeats until the animation is stopped.
  EXPECT_EQ(dot->animation()->loopCount(), -1);
  // A new dot stands at the start of the pulse, the 0.675 that pulse_easing gives at 0.
  EXPECT_NEAR(inherited_opacity(dot), 0.675f, 1e-6);
  delete dot;

  // A fraction above 1 is clamped, so 1.5 fills the 200 pixels and no more; 0.25 then fills 50.
  ProgressBar bar(1.5f);
  bar.resize(200, 4);
  EXPECT_EQ(bar.fill_width(), 200);
  bar.set_fraction(0);
  EXPECT_EQ(bar.fill_width(), 0);
  bar.set_fraction(0.25f);
  EXPECT_EQ(bar.fill_width(), 50);

  OptionRow* option = build_dropdown_option("run-opt", 1, "Browser", true);
  // The key 1 is both appended to the id and stored as a property, so an option can be found
  // either way.
  EXPECT_EQ(option->objectName(), "run-opt-1");
  EXPECT_EQ(option->property(k_key_property).toULongLong(), 1u);
  EXPECT_TRUE(option->property("selected").toBool());
  EXPECT_TRUE(stops_press(option));
  EXPECT_EQ(option->style().fill, Slot::accent);
  // The option is never shown, so isVisible() would be false for the check icon in both states.
  // isHidden() reports the icon's own flag and can tell them apart.
  EXPECT_FALSE(option->findChild<IconWidget*>()->isHidden());
  option->set_selected(false);
  EXPECT_FALSE(option->style().fill);
  EXPECT_TRUE(option->findChild<IconWidget*>()->isHidden());
  EXPECT_EQ(option->style().hover_fill, Slot::accent);
  delete option;
}

TEST(Icons, AssetsByExactPathAndDrawnInTheRequestedColour) {
  const struct {
    const char* path;
    std::size_t bytes;
  } sizes[] = {{"icons/x.svg", 231},        {"icons/copy.svg", 310},        {"icons/plus.svg", 227},
               {"icons/code.svg", 258},     {"icons/play.svg", 225},        {"icons/minus.svg", 207},
               {"icons/check.svg", 214},    {"icons/square.svg", 236},      {"icons/folder.svg", 317},
               {"icons/settings.svg", 795}, {"icons/terminal.svg", 261},    {"icons/sparkles.svg", 527},
               {"icons/chevron-up.svg", 213}, {"icons/folder-open.svg", 376}, {"icons/chevron-down.svg", 211},
               {"icons/chevron-right.svg", 212}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.path);
    auto doc = EmbeddedAssets::load(s.path);
    ASSERT_TRUE(doc);
    // Exact sizes make any change to an asset fail here, so editing an icon means updating its
    // entry in the table.
    EXPECT_EQ(doc->size(), s.bytes);
    EXPECT_TRUE(doc->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\""));
    EXPECT_EQ(doc->find('\n'), std::string_view::npos);
  }
  // Paths are case-sensitive, and listing a folder gives nothing even though its files load by
  // exact path.
  EXPECT_FALSE(EmbeddedAssets::load("icons/X.svg"));
  EXPECT_FALSE(EmbeddedAssets::load("icons/nope.svg"));
  EXPECT_TRUE(EmbeddedAssets::list("icons").empty());
  // The bounds are written out: values 1 to 15 must each map to an embedded path, and an icon
  // added with a higher value needs a higher bound to be covered.
  for (int i = 1; i <= 15; ++i) EXPECT_TRUE(EmbeddedAssets::load(icon_path(static_cast<Icon>(i)))) << i;

  // The square's outline runs along x = 3 (stroke 2): the pixel there is the requested colour.
  const QImage image = render_icon(Icon::square, 24, QColor("#dc2626"));
  const QColor edge = image.pixelColor(3, 12);
  EXPECT_EQ(edge.red(), 0xdc);
  EXPECT_EQ(edge.green(), 0x26);
  EXPECT_EQ(edge.blue(), 0x26);
  // The lower bound leaves room for antialiasing at the stroke's edge, while the colour channels
  // must match exactly.
  EXPECT_GT(edge.alpha(), 200);
  EXPECT_EQ(image.pixelColor(12, 12).alpha(), 0);  // no fill
}

TEST(Switch, FramesAtRestAndInTheMiddle) {
  const Theme t = Theme::light();
  EXPECT_EQ(switch_static(true, t).knob_x, 16);
  EXPECT_EQ(switch_static(false, t).track, t.input_border);
  const SwitchCapture on = switch_capture(true, t);
  const SwitchFrame mid = switch_animate_step(on, 0.5f);
  // The knob travels from 0 to 16, so halfway is 8. The step takes an already eased value and
  // mixes linearly: track and knob colours are also the halves of their off and on colours.
  EXPECT_FLOAT_EQ(mid.knob_x, 8);
  EXPECT_EQ(mid.track, mix(t.input_border, t.primary, 0.5f));
  EXPECT_FLOAT_EQ(mid.knob.l, (t.background.l + t.primary_foreground.l) / 2);
  const SwitchFrame end = switch_animate_step(switch_capture(false, t), 1);
  EXPECT_EQ(end.track, switch_static(false, t).track);
  EXPECT_EQ(end.knob_x, 0);

  // The counter goes up only when the observed value differs from the last one, so repeating false
  // keeps it at 1. The switch below shows the same numbering in its animation names, anim-1 and
  // anim-2.
  SwitchAnimState state{0, true};
  EXPECT_EQ(state.observe_checked(true), 0u);
  EXPECT_EQ(state.observe_checked(false), 1u);
  EXPECT_EQ(state.observe_checked(false), 1u);
  EXPECT_EQ(state.observe_checked(true), 2u);
}

TEST(Switch, OnlyAChangeOfTheGivenValueAnimates) {
  Switch a("toggle-compress", true), b("toggle-video", false);
  EXPECT_EQ(a.objectName(), "toggle-compress");
  EXPECT_EQ(a.animation(), nullptr);  // first drawn at rest
  EXPECT_EQ(a.current_frame().knob_x, 16);
  int clicks = 0;
  a.set_on_click([&] { ++clicks; });
  a.show();
  QTest::mouseClick(&a, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(a.is_checked());  // the click alone changes nothing
  EXPECT_EQ(a.animation(), nullptr);
  // Setting the value it already has must not start an animation.
  a.set_checked(true);
  EXPECT_EQ(a.animation(), nullptr);
  a.set_checked(false);
  ASSERT_NE(a.animation(), nullptr);
  EXPECT_EQ(a.animation()->objectName(), "anim-1");
  EXPECT_EQ(a.animation()->duration(), 130);
  EXPECT_EQ(a.property("checked").toBool(), false);
  // Toggling back at once starts a fresh animation from the full opposite state.
  a.set_checked(true);
  EXPECT_EQ(a.animation()->objectName(), "anim-2");
  // The knob was still near 16 when the value flipped back, yet the new animation starts from the
  // off position, 0. The tolerance of 1 covers the little time that may pass before the frame is
  // read.
  EXPECT_NEAR(a.current_frame().knob_x, 0, 1.0);
  EXPECT_EQ(b.animation(), nullptr);  // independent
  // Jumping to the end of the 130 ms checks the final frame without waiting.
  a.animation()->setCurrentTime(130);
  EXPECT_EQ(a.current_frame().knob_x, 16);
}

}  // namespace
}  // namespace kivo::gui
