/*
 * Paints a soft panel shadow from stacked translucent rounded rectangles and creates the eased
 * entry animations, which the caller has to start.
 */
#include "gui/dialogs/modal_parts.hpp"

#include <string>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "gui/ui/animation.hpp"
#include "gui/ui/window_widgets.hpp"

namespace kivo::gui {

// The large shadow: two black shadows at 10 %, (0, 10) blur 15 spread -3 and (0, 4) blur 6 spread -4.
void paint_modal_shadow(QPainter& p, const QRectF& panel, float opacity) {
  struct Shadow {
    qreal dy, blur, spread;
  };
  const Shadow shadows[] = {{10, 15, -3}, {4, 6, -4}};
  p.setPen(Qt::NoPen);
  for (const Shadow& s : shadows) {
    const int steps = static_cast<int>(s.blur);
    for (int i = 0; i < steps; ++i) {
      // Each layer is 1 px smaller on every side than the one before, so the overlaps build up
      // inwards and the edge looks blurred. The first shadow starts at -3 + 7.5 = 4.5 px outside
      // the panel's edge and ends 9.5 px inside it.
      const qreal grow = s.spread + s.blur / 2 - i;
      QPainterPath path;
      path.addRoundedRect(panel.translated(0, s.dy).adjusted(-grow, -grow, grow, grow), 6 + grow, 6 + grow);
      p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.1 * opacity / steps)));
      p.drawPath(path);
    }
  }
}

QVariantAnimation* modal_entry_animation(QObject* owner, std::string_view id, std::uint64_t instance, int ms,
                                   std::function<void(float)> step) {
  auto* a = new QVariantAnimation(owner);
  a->setObjectName(qstr(std::string(id) + "-" + std::to_string(instance)));
  a->setStartValue(0.0);
  a->setEndValue(1.0);
  a->setDuration(ms);
  // With the owner as context, the connection ends when the owner is destroyed, so a step callback
  // that captured it is not called afterwards.
  QObject::connect(a, &QVariantAnimation::valueChanged, owner,
                   [step = std::move(step)](const QVariant& v) { step(ease_out_cubic(v.toFloat())); });
  return a;
}


}  // namespace kivo::gui
