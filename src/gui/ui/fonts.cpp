#include "gui/ui/fonts.hpp"

#include <QApplication>
#include <QFontInfo>
#include <QStringList>

namespace kivo::gui {

QFont ui_font(int pixel_size, int weight) {
  QFont font = QApplication::font();
  // Chinese text falls back to a CJK family with real weights, so a 600 or 500 heading is bold
  // in Chinese too (WenQuanYi Micro Hei has one weight; it is only the last resort). Simplified
  // Chinese is named first so Han characters get their Chinese, not Japanese, shapes.
  // The default family is named by what it resolves to ("Sans Serif" is only an alias): named as
  // an alias, the CJK family would take Latin text too, with its taller lines.
  static const QStringList families{QFontInfo(QApplication::font()).family(), QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("WenQuanYi Micro Hei")};
  font.setFamilies(families);
  font.setPixelSize(pixel_size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace kivo::gui
