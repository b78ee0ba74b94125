/*
 * Assembles the GUI's cards, badges, popup parts, buttons and indicators out of Box, TextLabel and
 * IconWidget, and paints the few shapes those cannot: the pulsing dot, the separator line and the
 * progress bar. Each composite configures its box first and adds children afterwards, because
 * Box::add decides on spacers and alignment from the spread and centred flags set at that moment.
 * Buttons take their sizes and colours from two small lookup functions, while an option row
 * rebuilds its whole style whenever its selection changes. The hand-painted widgets apply
 * inherited_opacity themselves, so they dim together with a pressed or animated ancestor.
 */
#include "gui/ui/builders.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "gui/ui/animation.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"

namespace kivo::gui {

// The padding leaves out the 1 px that build_button adds on each side for the border, so a small
// button ends up with 9 + 1 = 10 px beside its text.
ButtonMetrics button_metrics(ButtonSize size) {
  return size == ButtonSize::small ? ButtonMetrics{26, 9, 12} : ButtonMetrics{32, 11, 13};
}

ButtonColours button_colours(ButtonVariant variant) {
  switch (variant) {
    case ButtonVariant::primary: return {Slot::primary, Slot::primary_hover, Slot::primary_foreground};
    case ButtonVariant::secondary: return {Slot::secondary, Slot::secondary_hover, Slot::secondary_foreground};
    case ButtonVariant::destructive: return {Slot::destructive, Slot::destructive_hover, Slot::destructive_foreground};
    // Ghost leaves the switch for the return below it, the one result without a resting fill: such
    // a button shows a background only under the pointer.
    case ButtonVariant::ghost: break;
  }
  return {std::nullopt, Slot::accent, Slot::foreground};
}

// The names are string literals and therefore null-terminated; build_button relies on that when it
// passes only data() to fromUtf8. A name cut out of a longer string would break it.
std::string_view variant_name(ButtonVariant variant) {
  switch (variant) {
    case ButtonVariant::primary: return "primary";
    case ButtonVariant::secondary: return "secondary";
    case ButtonVariant::destructive: return "destructive";
    case ButtonVariant::ghost: return "ghost";
  }
  return {};
}

std::string_view size_name(ButtonSize size) { return size == ButtonSize::small ? "small" : "medium"; }

Box* build_card() {
  auto* box = new Box(Box::Direction::column,
                      BoxStyle{.fill = Slot::card, .border = Slot::card_border, .text = Slot::card_foreground, .radius = 4});
  box->set_padding(14, 10, 14, 10);
  box->setMinimumWidth(0);
  return box;
}

Box* build_card_header(std::string_view title, QWidget* trailing) {
  auto* row = new Box(Box::Direction::row, BoxStyle{});
  // Must come before the add calls: the second add then puts a stretching spacer in front of the
  // trailing widget, which pushes it to the right end. Without a trailing widget no spacer is
  // created.
  row->set_spread(true);
  row->set_gap(8);
  row->set_padding(0, 0, 0, 6);
  row->setMinimumHeight(30);
  row->set_centred(true);
  row->add(new TextLabel(std::string(title), 14, 600, Slot::card_foreground));
  if (trailing != nullptr) row->add(trailing);
  return row;
}

Box* build_card_row() {
  // The hairline is painted inside the row at its top edge, within the 6 px top padding, so it
  // doesn't shift the content.
  auto* row = new Box(Box::Direction::row, BoxStyle{.top_border = Slot::border});
  row->set_spread(true);
  row->set_gap(12);
  row->set_padding(0, 6, 0, 6);
  row->setMinimumHeight(38);
  row->set_centred(true);
  return row;
}

Box* build_inset_panel() {
  auto* panel = new Box(Box::Direction::column, BoxStyle{.fill = Slot::background, .border = Slot::border, .radius = 4});
  panel->set_gap(6);
  panel->set_padding(10, 8, 10, 8);
  panel->setMinimumWidth(0);
  return panel;
}

Box* build_status_badge(std::string text) {
  auto* badge = new Box(Box::Direction::row,
                        BoxStyle{.fill = Slot::secondary, .text = Slot::secondary_foreground, .radius = 3});
  badge->set_padding(7, 2, 7, 2);
  badge->add(new TextLabel(std::move(text), 12));
  // Fixed in both directions, so a surrounding layout keeps the badge at the size of its text plus
  // padding instead of stretching it.
  badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return badge;
}

// ---- pulsing dot

PulsingDot::PulsingDot(std::string_view id, Slot colour, QWidget* parent)
    : QWidget(parent), m_colour(colour), m_animation(new QVariantAnimation(this)) {
  setFixedSize(6, 6);
  // The length is passed along because a string_view need not end in a null character.
  setProperty("dotColor", QString::fromUtf8(slot_name(colour).data(), static_cast<qsizetype>(slot_name(colour).size())));
  setProperty("pulsing", true);
  m_animation->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(1.0);
  m_animation->setDuration(k_pulse_ms);
  m_animation->setLoopCount(-1);
  // Each tick stores the eased value as this dot's own paint opacity, which also schedules the
  // repaint. The animation is a child of the dot and ends with it.
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    set_paint_opacity(this, pulse_easing(k_pulse_base, k_pulse_amplitude, v.toFloat()));
  });
  // Gives the dot the opacity of phase 0 before the animation delivers a value.
  set_paint_opacity(this, pulse_easing(k_pulse_base, k_pulse_amplitude, 0));
  m_animation->start();
}

// Keeps the dotColor property in step with the painted colour; the pulse carries on from where it
// is.
void PulsingDot::set_colour(Slot colour) {
  m_colour = colour;
  setProperty("dotColor", QString::fromUtf8(slot_name(colour).data(), static_cast<qsizetype>(slot_name(colour).size())));
  update();
}

void PulsingDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(inherited_opacity(this));
  p.setPen(Qt::NoPen);
  p.setBrush(theme_color(m_colour));
  p.drawEllipse(QRectF(rect()));
}

PulsingDot* build_pulsing_status_dot(std::string_view id, Slot colour) { return new PulsingDot(id, colour); }

// ---- dropdowns

Box* build_dropdown_panel(std::string_view id, int min_width) {
  auto* panel = new Box(Box::Direction::column, BoxStyle{.fill = Slot::popover,
                                                         .border = Slot::border,
                                                         .text = Slot::popover_foreground,
                                                         .radius = 4});
  set_element_id(panel, id);
  set_stops_press(panel);
  panel->setMinimumWidth(min_width);
  panel->set_padding(4, 4, 4, 4);
  panel->set_gap(2);
  return panel;
}

TextLabel* build_dropdown_section_label(std::string_view text) {
  auto* label = new TextLabel(std::string(text), 11, 500, Slot::muted_foreground);
  label->setContentsMargins(8, 4, 8, 4);
  // The margins have to be set before this, since sizeHint includes them: the height is the text
  // line plus 4 + 4 px.
  label->setFixedHeight(label->sizeHint().height());
  return label;
}

namespace {

// A 1 px line with 4 px of free space above and below, 9 px in all, stretching to the width of the
// popup.
class Separator : public QWidget {
 public:
  Separator() {
    setFixedHeight(1 + 4 + 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(inherited_opacity(this));
    p.fillRect(QRect(0, 4, width(), 1), theme_color(Slot::border));
  }
};

}  // namespace

QWidget* build_dropdown_separator() { return new Separator(); }

OptionRow::OptionRow(std::string_view name, std::uint64_t index, std::string_view label, bool selected)
    : Box(Direction::row, BoxStyle{}) {
  set_element_id(this, name, index);
  set_stops_press(this);
  set_spread(true);
  set_gap(10);
  set_padding(8, 0, 8, 0);
  setFixedHeight(28);
  set_centred(true);
  m_label = new TextLabel(std::string(label), 13);
  m_check = new IconWidget(Icon::check, 14, Slot::secondary_text);
  add(m_label);
  add(m_check);
  // Box shows its hover and pressed looks only while it has a click handler, so an empty one makes
  // the row react until the caller installs its own.
  set_on_click([] {});
  // Starts from the opposite state so that set_selected doesn't return early. For an unselected
  // row, the default false would equal the argument, leaving the style unset and the check mark
  // visible.
  m_selected = !selected;
  set_selected(selected);
}

// Replaces the complete style, so the hover colours, radius and pressed opacity are given again
// each time. The check mark must already have been added to the row: showing a widget that has no
// parent would open it as a window of its own.
void OptionRow::set_selected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  setProperty("selected", selected);
  BoxStyle s{.hover_fill = Slot::accent, .hover_text = Slot::accent_foreground, .radius = 3, .pressed_opacity = 0.86f};
  s.fill = selected ? std::optional(Slot::accent) : std::nullopt;
  s.text = selected ? Slot::accent_foreground : Slot::popover_foreground;
  set_style(s);
  m_check->setVisible(selected);
}

void OptionRow::set_label(std::string_view label) { m_label->set_text(std::string(label)); }

OptionRow* build_dropdown_option(std::string_view name, std::uint64_t index, std::string_view label, bool selected) {
  return new OptionRow(name, index, label, selected);
}

// ---- icons and buttons

IconWidget* build_icon(Icon icon, int size, Slot colour) { return new IconWidget(icon, size, colour); }

// The label has no colour of its own and inherits the variant's text slot from the button. The
// hover fill and pressed dimming appear only once the caller sets a click handler; until then just
// the pointer cursor is in place.
Box* build_button(std::string_view id, std::string_view label, ButtonVariant variant, ButtonSize size) {
  const ButtonMetrics m = button_metrics(size);
  const ButtonColours c = button_colours(variant);
  auto* button = new Box(Box::Direction::row,
                         BoxStyle{.fill = c.fill, .hover_fill = c.hover, .text = c.text, .radius = 4, .pressed_opacity = 0.84f});
  set_element_id(button, id);
  button->setProperty("variant", QString::fromUtf8(variant_name(variant).data()));
  // QWidget already has a "size" property (its QSize), so the size name goes under another name.
  button->setProperty("buttonSize", QString::fromUtf8(size_name(size).data()));
  // The 1 px transparent border takes its space inside the padding.
  button->set_padding(m.padding + 1, 1, m.padding + 1, 1);
  button->setFixedHeight(m.height);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Goes to the layout directly because Box::add takes no alignment, and the label is to be
  // centred along both axes.
  button->box_layout()->addWidget(new TextLabel(std::string(label), m.text_size, 500), 0, Qt::AlignCenter);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

Box* build_icon_button(std::string_view id, Icon icon) {
  auto* button =
      new Box(Box::Direction::row, BoxStyle{.hover_fill = Slot::accent, .radius = 4, .pressed_opacity = 0.82f});
  set_element_id(button, id);
  button->setFixedSize(26, 26);
  // The icon has a fixed slot, so unlike a button's label it ignores the text colour of enclosing
  // boxes. At 14 px in a 26 px button it has 6 px free on every side.
  button->box_layout()->addWidget(new IconWidget(icon, 14, Slot::foreground), 0, Qt::AlignCenter);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// ---- progress bar

ProgressBar::ProgressBar(float fraction, QWidget* parent) : QWidget(parent), m_fraction(fraction) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Only a repaint is needed, since the bar's size doesn't depend on the fraction.
void ProgressBar::set_fraction(float fraction) {
  if (fraction == m_fraction) return;
  m_fraction = fraction;
  update();
}

// The stored fraction stays as given and is limited to 0..1 only here, then rounded to the nearest
// pixel. On a 200 px bar, 0.333 gives 67, 1.5 gives 200 and -0.2 gives 0.
int ProgressBar::fill_width() const {
  const float f = m_fraction > 1.0f ? 1.0f : std::max(m_fraction, 0.0f);
  return static_cast<int>(std::lround(static_cast<float>(width()) * f));
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(inherited_opacity(this));
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), 2, 2);
  p.fillPath(track, theme_color(Slot::muted));
  // Keeps the fill inside the track's rounded ends. A fill 1 or 2 px wide is too narrow for the
  // full 2 px corner radius and would otherwise stick out at the left corners.
  p.setClipPath(track);
  QPainterPath fill;
  fill.addRoundedRect(QRectF(0, 0, fill_width(), height()), 2, 2);
  p.fillPath(fill, theme_color(Slot::ring));
}

ProgressBar* build_progress_bar(float fraction) { return new ProgressBar(fraction); }

}  // namespace kivo::gui
