/*
 * Wraps a popup's panel in a larger widget, whose extra room holds the shadows, and plays one
 * entry run from progress 0 to 1. Each animation tick goes through ease_out_cubic into
 * apply_progress, which moves the panel and sets the opacity; the constructor and place use the
 * same path. paintEvent takes the shadows from the panel's current geometry, so they slide along
 * with it.
 */
#include "gui/ui/popup_host.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "gui/ui/animation.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"

namespace kivo::gui {

PopupHost::PopupHost(QWidget* panel, std::string_view animation_id, int duration_ms, QWidget* parent)
    : QWidget(parent), m_panel(panel), m_animation(new QVariantAnimation(this)) {
  set_stops_press(this);
  panel->setParent(this);
  panel->show();  // a new parent hides the widget
  m_animation->setObjectName(QString::fromUtf8(animation_id.data(), static_cast<qsizetype>(animation_id.size())));
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(1.0);
  m_animation->setDuration(duration_ms);
  connect(m_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { apply_progress(ease_out_cubic(v.toFloat())); });
  apply_progress(0);
  m_animation->start();
}

void PopupHost::place(QPoint at, QSize size) {
  // The extra 4 px go to the bottom, where the first shadow reaches 4 + 2 = 6 px below the panel.
  setGeometry(QRect(at - QPoint(k_shadow_margin, k_shadow_margin),
                    size + QSize(2 * k_shadow_margin, 2 * k_shadow_margin + 4)));
  m_panel->resize(size);
  // place can run in mid-animation, so the panel goes to the position of the current progress, not
  // to its resting one.
  apply_progress(ease_out_cubic(m_animation->currentValue().toFloat()));
}

void PopupHost::apply_progress(float t) {
  const PopupEnterFrame frame = animate_popup_enter(t);
  m_top_margin = frame.top_margin;
  m_panel->move(k_shadow_margin, k_shadow_margin + static_cast<int>(std::lround(frame.top_margin)));
  set_paint_opacity(this, frame.opacity);
}

void PopupHost::paintEvent(QPaintEvent*) {
  // Two black shadows at 10 %: offset (0, 4) blur 6 spread -1, and (0, 2) blur 4 spread -2,
  // drawn as rings of falling strength.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF panel = QRectF(m_panel->geometry());
  struct Shadow {
    qreal dy, blur, spread;
  };
  const Shadow shadows[] = {{4, 6, -1}, {2, 4, -2}};
  const float opacity = inherited_opacity(this);
  for (const Shadow& s : shadows) {
    const int steps = static_cast<int>(s.blur);
    for (int i = 0; i < steps; ++i) {
      // For the first shadow grow runs 2, 1, 0, -1, -2, -3; the rings overlap, so the shadow
      // darkens inwards.
      const qreal grow = s.spread + s.blur / 2 - i;
      QPainterPath path;
      path.addRoundedRect(panel.translated(0, s.dy).adjusted(-grow, -grow, grow, grow), 4 + grow, 4 + grow);
      // At full opacity each of the first shadow's 6 rings has alpha 4 (25.5 / 6, cut to a whole
      // number).
      p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.1 * opacity / steps)));
      p.drawPath(path);
    }
  }
}

}  // namespace kivo::gui
