/*
 * Draws scroll bars as a bare rounded thumb, with no track or arrow buttons, and hands other
 * controls to QProxyStyle. Layout, hit testing and painting all start from thumb_rect, so the
 * thumb on screen and the one the mouse grabs come from the same calculation. Two helpers install
 * the style for the application and let the surface behind a scroll area show through.
 */
#include "gui/ui/theme_style.hpp"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include "gui/theme.hpp"
#include "gui/ui/element.hpp"

namespace kivo::gui {

namespace {

// The thumb's share of the bar is the visible page's share of the whole content. With length 200,
// values 0 to 300 and a page step of 100, the share is 100 / 400 and the thumb 50 long, if the
// minimum allows it. That leaves 150 of travel, so value 150 puts it at 75. With no range it fills
// the bar.
QRect thumb_rect(const QStyleOptionSlider& bar) {
  const bool horizontal = bar.orientation == Qt::Horizontal;
  const QRect groove = bar.rect;
  const int length = horizontal ? groove.width() : groove.height();
  const int range = bar.maximum - bar.minimum;
  int thumb = length;
  if (range > 0) {
    const double share = static_cast<double>(bar.pageStep) / (range + bar.pageStep);
    // The inner min keeps the lower bound from passing the upper one on a bar shorter than the
    // minimum thumb, where std::clamp would be undefined.
    thumb = std::clamp(static_cast<int>(length * share), std::min(ThemeStyle::k_min_thumb, length), length);
  }
  const int at = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb,
                                                 bar.upsideDown);
  return horizontal ? QRect(groove.x() + at, groove.y(), thumb, groove.height())
                    : QRect(groove.x(), groove.y() + at, groove.width(), thumb);
}

}  // namespace

ThemeStyle::ThemeStyle() : QProxyStyle() {}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (metric == PM_ScrollBarExtent) return k_extent;
  // The same constant limits the thumb in thumb_rect, so the reported metric and the drawn thumb
  // agree.
  if (metric == PM_ScrollBarSliderMin) return k_min_thumb;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returned) const {
  // A press on the track jumps there, as thin scroll bars without arrows usually do.
  if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return 1;
  return QProxyStyle::styleHint(hint, option, widget, returned);
}

QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
  const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
  if (bar == nullptr) return QProxyStyle::subControlRect(control, option, sub, widget);
  const QRect thumb = thumb_rect(*bar);
  const bool horizontal = bar->orientation == Qt::Horizontal;
  switch (sub) {
    case SC_ScrollBarGroove: return bar->rect;
    case SC_ScrollBarSlider: return thumb;
    case SC_ScrollBarSubPage:
      return horizontal ? QRect(bar->rect.left(), bar->rect.top(), thumb.left() - bar->rect.left(), bar->rect.height())
                        : QRect(bar->rect.left(), bar->rect.top(), bar->rect.width(), thumb.top() - bar->rect.top());
    case SC_ScrollBarAddPage:
      // QRect::right() is the last pixel inside, hence the + 1. On a bar covering 0 to 199 with a
      // thumb covering 75 to 124, this part starts at 125 and is 75 wide; with the 75 before the
      // thumb, the three parts fill the 200 exactly.
      return horizontal ? QRect(thumb.right() + 1, bar->rect.top(), bar->rect.right() - thumb.right(), bar->rect.height())
                        : QRect(bar->rect.left(), thumb.bottom() + 1, bar->rect.width(), bar->rect.bottom() - thumb.bottom());
    default: return {};  // no arrow buttons, no first/last buttons
  }
}

QStyle::SubControl ThemeStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                     const QPoint& pos, const QWidget* widget) const {
  if (control != CC_ScrollBar) return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
  // The three parts do not overlap, so at most one contains the point.
  for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
    if (subControlRect(control, option, sub, widget).contains(pos)) return sub;
  return SC_None;
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
  const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
  if (bar == nullptr) return QProxyStyle::drawComplexControl(control, option, painter, widget);
  // No track: the surface under the bar (card, popover, page) shows through.
  if (bar->maximum <= bar->minimum) return;
  const Theme theme = current_theme();
  // The thumb lights up only when it is itself the active part, not when the pointer is elsewhere
  // on the bar.
  const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                      (bar->state & (State_MouseOver | State_Sunken));
  // Only the painting is inset; the mouse still grabs the full rectangle.
  const QRectF thumb = QRectF(thumb_rect(*bar)).adjusted(2, 2, -2, -2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(to_qcolor(theme.get(active ? Slot::muted_foreground : Slot::input_border)));
  // Half the shorter side gives fully round ends in both orientations.
  const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
  painter->drawRoundedRect(thumb, radius, radius);
  painter->restore();
}

void install_theme_style() {
  // Keeps repeated calls from replacing the style again. QApplication takes ownership of the new
  // one.
  if (qobject_cast<ThemeStyle*>(QApplication::style()) != nullptr) return;
  QApplication::setStyle(new ThemeStyle);
}

void set_transparent_content(QScrollArea* area, QWidget* content) {
  // This must come first: setWidget turns the content's background fill on, and the last line
  // turns it off again. The area also takes ownership of the content.
  area->setWidget(content);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
}

}  // namespace kivo::gui
