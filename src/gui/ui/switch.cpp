/*
 * Draws a toggle from a value that its owner supplies and animates each change of that value.
 * set_checked passes the value to SwitchAnimState, and only a new generation starts an animation.
 * While painting, current_frame turns the animation's time into a blend between the looks of the
 * two values. A click changes nothing by itself: it calls the owner, who may answer with
 * set_checked.
 */
#include "gui/ui/switch.hpp"

#include <algorithm>
#include <string>

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "gui/ui/animation.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"

namespace kivo::gui {

std::uint64_t SwitchAnimState::observe_checked(bool value) {
  // Giving the same value again keeps the generation, so repeated syncs do not restart the
  // animation.
  if (value != checked) {
    checked = value;
    ++generation;
  }
  return generation;
}

SwitchFrame switch_static(bool checked, const Theme& t) {
  return checked ? SwitchFrame{t.primary, t.primary_foreground, 16} : SwitchFrame{t.input_border, t.background, 0};
}

SwitchCapture switch_capture(bool checked, const Theme& t) {
  // The start is the resting look of the opposite value, so switching on moves the knob from 0 to
  // 16.
  if (checked) return {t.input_border, t.primary, t.background, t.primary_foreground, 0, 16};
  return {t.primary, t.input_border, t.primary_foreground, t.background, 16, 0};
}

SwitchFrame switch_animate_step(const SwitchCapture& c, float p) {
  const float q = std::clamp(p, 0.0f, 1.0f);
  // The knob's position uses p unclamped, while the colours use the clamped q.
  return {mix(c.track_from, c.track_to, q), mix(c.knob_from, c.knob_to, q), c.x_from + (c.x_to - c.x_from) * p};
}

Switch::Switch(std::string_view id, bool checked, QWidget* parent) : QWidget(parent) {
  set_element_id(this, id);
  // Set directly, not through observe_checked, so the generation stays 0 and current_frame draws
  // the resting look.
  m_state.checked = checked;  // the first frame never animates
  setProperty("checked", checked);
  setFixedSize(36, 20);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void Switch::set_checked(bool checked) {
  const std::uint64_t before = m_state.generation;
  const std::uint64_t g = m_state.observe_checked(checked);
  setProperty("checked", checked);
  if (g == before) return;
  // A new id per change: each change starts afresh from the full opposite state.
  delete m_animation;
  m_animation = new QVariantAnimation(this);
  m_animation->setObjectName(QString::fromStdString("anim-" + std::to_string(g)));
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(1.0);
  m_animation->setDuration(k_switch_ms);
  // The animated value itself is not read; a tick only asks for a repaint, and current_frame reads
  // the time.
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
  m_animation->start();
  update();
}

void Switch::set_on_click(std::function<void()> on_click) { m_on_click = std::move(on_click); }

SwitchFrame Switch::current_frame() const {
  const Theme theme = current_theme();
  // The theme is read for each frame, so a theme change shows at the next repaint, even in
  // mid-animation.
  if (m_state.generation == 0 || m_animation == nullptr) return switch_static(m_state.checked, theme);
  // At 65 of 130 ms t is 0.5, which eases to 0.875; a knob being switched on is then at 14 of 16
  // px.
  const float t = static_cast<float>(m_animation->currentTime()) / static_cast<float>(k_switch_ms);
  return switch_animate_step(switch_capture(m_state.checked, theme), ease_out_cubic(t));
}

void Switch::paintEvent(QPaintEvent*) {
  const SwitchFrame f = current_frame();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  float opacity = m_pressed ? 0.78f : m_hovered ? 0.9f : 1.0f;
  p.setOpacity(inherited_opacity(this) * opacity);
  p.setPen(Qt::NoPen);
  p.setBrush(to_qcolor(f.track));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  p.setBrush(to_qcolor(f.knob));
  // The knob spans 2 to 18 px at rest when off and 18 to 34 when on, so 2 px of the 36 px track
  // stay free at either end.
  p.drawEllipse(QRectF(2 + f.knob_x, 2, 16, 16));
}

void Switch::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}

void Switch::leaveEvent(QEvent*) {
  m_hovered = false;
  m_pressed = false;
  update();
}

void Switch::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = true;
  update();
}

void Switch::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool was = m_pressed;
  m_pressed = false;
  update();
  // A click needs both a press that began here and a release inside the switch.
  if (was && rect().contains(event->position().toPoint()) && m_on_click) {
    // Call a copy, since the callback may replace m_on_click or delete the switch while it runs;
    // no member is touched afterwards.
    auto on_click = m_on_click;
    on_click();  // the owner decides; the switch changes only when it is given a new value
  }
}

}  // namespace kivo::gui
