#pragma once

// The application's style: Qt's own, except scroll bars, which are drawn from the current
// theme's colours at paint time (a thin rounded thumb over no track, no arrow buttons), so
// every theme, dark ones included, shows its own scroll bars and a theme change repaints them.

#include <QScrollArea>
#include <QProxyStyle>

namespace kivo::gui {

class ThemeStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  static constexpr int k_extent = 10;
  static constexpr int k_min_thumb = 24;

  ThemeStyle();
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
                                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returned = nullptr) const override;
};

// Make ThemeStyle the application's style, once.
void install_theme_style();

// Put `content` into `area` with the surface under the area showing through (QScrollArea fills
// its content with the palette otherwise). A "background: transparent" style sheet would do it
// too, but it reaches the scroll bars as well and has them drawn as Qt's plain styled boxes.
void set_transparent_content(QScrollArea* area, QWidget* content);

}  // namespace kivo::gui
