#pragma once

// What the two modal frames share: the large shadow and the entry animations.

#include <cstdint>
#include <functional>
#include <string_view>

class QObject;
class QPainter;
class QRectF;
class QVariantAnimation;

namespace kivo::gui {

// The large shadow around a panel: black at 10 %, (0, 10) blur 15 spread -3 and (0, 4) blur 6 spread -4.
void paint_modal_shadow(QPainter& painter, const QRectF& panel, float opacity);
// A 0-to-1 animation "id-instance" over `ms`, its value eased with ease_out_cubic and passed to `step`.
QVariantAnimation* modal_entry_animation(QObject* owner, std::string_view id, std::uint64_t instance, int ms,
                                         std::function<void(float)> step);

}  // namespace kivo::gui
