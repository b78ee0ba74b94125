#pragma once

// Fonts of the window: the application's family at the pixel sizes and weights the looks name.

#include <QFont>
#include <QString>
#include <QTextLayout>

class QPainter;
class QRect;

namespace kivo::gui {

// Make the window's embedded CJK faces known to Qt; once, after the application exists and before
// the first ui_font.
void register_ui_fonts();

// The UI font at `pixel_size` with `weight` (400 regular, 500 medium, 600 semibold).
QFont ui_font(int pixel_size, int weight = 400);

// The height one line of `text` needs in `font`: the highest ascent plus the deepest descent of
// the fonts that draw it. Chinese text is drawn by the CJK fallback, whose ascent and descent
// exceed the Latin family's, so a line holding both is taller than the font's own height.
int text_line_height(const QFont& font, const QString& text);
// How far above its baseline one line of `text` reaches: the highest ascent of those fonts.
qreal text_line_ascent(const QFont& font, const QString& text);

// The advance of one line of `text` in `font` (QFontMetricsF::horizontalAdvance) and the
// height text_line_height gives it, from one shaping of the text.
struct LineSize {
  qreal advance;
  int height;
};
LineSize text_line_size(const QFont& font, const QString& text);

// One line of text shaped once, both to be measured (as text_line_size) and to be drawn as
// QPainter::drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text) draws it, which would shape
// it again at every paint.
class LaidOutLine {
 public:
  // Whether drawText draws `text` as one plain line: no line breaks, tabs or length variants,
  // no spaces at its end (drawText keeps those), and short enough to be kept.
  static bool fits(const QString& text);
  LaidOutLine(const QFont& font, const QString& text, Qt::LayoutDirection direction);
  LineSize size() const { return m_size; }
  // Left-aligned in `rect` and centred vertically, clipped to it when it does not fit there.
  void draw(QPainter& painter, const QRect& rect) const;

 private:
  QTextLayout m_layout;
  LineSize m_size;
};

// As much of a one-line `text` as a row that ends it with an ellipsis shows: at most 1024
// characters, then "…". A child's output line can hold a mebibyte, and measuring, shaping and
// eliding all of it at every paint stalls the window for seconds. 1024 characters of the
// narrowest glyphs at the window's text sizes are still wider than a 3000-pixel row.
QString shown_prefix(const QString& text);

}  // namespace kivo::gui
