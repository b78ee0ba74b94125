#include "gui/ui/fonts.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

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

namespace {

struct LineExtent {
  qreal ascent;
  qreal descent;
};

// The highest ascent and deepest descent among the fonts that draw `text` in `font`.
LineExtent line_extent(const QFont& font, const QString& text) {
  const QFontMetricsF own(font);
  LineExtent extent{own.ascent(), own.descent()};
  // Text the font's own family draws needs no shaping.
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) return extent;
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    extent.ascent = std::max(extent.ascent, run.rawFont().ascent());
    extent.descent = std::max(extent.descent, run.rawFont().descent());
  }
  return extent;
}

}  // namespace

int text_line_height(const QFont& font, const QString& text) {
  const int own = QFontMetrics(font).height();
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) return own;
  const LineExtent extent = line_extent(font, text);
  return std::max(own, static_cast<int>(std::ceil(extent.ascent)) + static_cast<int>(std::ceil(extent.descent)));
}

qreal text_line_ascent(const QFont& font, const QString& text) { return line_extent(font, text).ascent; }

}  // namespace kivo::gui
