#include "gui/ui/fonts.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <QApplication>
#include <QByteArray>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

#include "gui/ui/embedded_fonts.hpp"

namespace kivo::gui {

namespace {

// The family the embedded faces were registered under; empty until then, or without them.
QString& embedded_family() {
  static QString family;
  return family;
}

QStringList ui_families() {
  // Chinese text falls back to a CJK family with real weights, so a 600 or 500 heading is bold
  // in Chinese too (WenQuanYi Micro Hei has one weight; it is only the last resort). Simplified
  // Chinese is named first so Han characters get their Chinese, not Japanese, shapes.
  // The default family is named by what it resolves to ("Sans Serif" is only an alias): named as
  // an alias, the CJK family would take Latin text too, with its taller lines.
  // The embedded faces come before the installed ones: they are the same faces cut down to the
  // window's own characters, so the installed ones are opened only for other text.
  QStringList families{QFontInfo(QApplication::font()).family()};
  if (!embedded_family().isEmpty()) families << embedded_family();
  families << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("WenQuanYi Micro Hei");
  return families;
}

}  // namespace

void register_ui_fonts() {
  if (!embedded_family().isEmpty()) return;
  bool all = !embedded_ui_faces().empty();
  for (std::string_view face : embedded_ui_faces()) {
    // The bytes are static: Qt and FreeType read them in place.
    QByteArray data = QByteArray::fromRawData(face.data(), static_cast<qsizetype>(face.size()));
    all = QFontDatabase::addApplicationFontFromData(data) >= 0 && all;
  }
  // A face that did not register would leave its weight to the other: then none is used.
  if (all) embedded_family() = QString::fromUtf8(embedded_ui_family().data(), static_cast<qsizetype>(embedded_ui_family().size()));
}

QFont ui_font(int pixel_size, int weight) {
  QFont font = QApplication::font();
  static const QStringList families = ui_families();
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

bool is_ascii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The highest ascent and deepest descent among the fonts that `line` of a laid-out text draws
// with, at least those of `font`.
LineExtent line_extent(const QFont& font, const QTextLayout& layout) {
  const QFontMetricsF own(font);
  LineExtent extent{own.ascent(), own.descent()};
  for (const QGlyphRun& run : layout.glyphRuns()) {
    extent.ascent = std::max(extent.ascent, run.rawFont().ascent());
    extent.descent = std::max(extent.descent, run.rawFont().descent());
  }
  return extent;
}

// `text` laid out as one line, as wide as it needs.
void lay_out_one_line(QTextLayout& layout) {
  layout.beginLayout();
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
}

// The highest ascent and deepest descent among the fonts that draw `text` in `font`.
LineExtent line_extent(const QFont& font, const QString& text) {
  // Text the font's own family draws needs no shaping.
  if (is_ascii(text)) {
    const QFontMetricsF own(font);
    return {own.ascent(), own.descent()};
  }
  QTextLayout layout(text, font);
  lay_out_one_line(layout);
  return line_extent(font, layout);
}

int height_of(const QFont& font, const LineExtent& extent) {
  return std::max(QFontMetrics(font).height(),
                  static_cast<int>(std::ceil(extent.ascent)) + static_cast<int>(std::ceil(extent.descent)));
}

// The advance and height of `text` laid out as one line in `layout`.
LineSize laid_out_size(const QFont& font, const QString& text, const QTextLayout& layout) {
  const int height = is_ascii(text) ? QFontMetrics(font).height() : height_of(font, line_extent(font, layout));
  return {layout.lineAt(0).horizontalAdvance(), height};
}

}  // namespace

int text_line_height(const QFont& font, const QString& text) {
  if (is_ascii(text)) return QFontMetrics(font).height();
  return height_of(font, line_extent(font, text));
}

LineSize text_line_size(const QFont& font, const QString& text) {
  if (is_ascii(text)) return {QFontMetricsF(font).horizontalAdvance(text), QFontMetrics(font).height()};
  // The line's layout gives both its advance and the fonts it draws with: measuring the advance
  // apart would shape the whole text a second time.
  QTextLayout layout(text, font);
  lay_out_one_line(layout);
  return laid_out_size(font, text, layout);
}

qreal text_line_ascent(const QFont& font, const QString& text) { return line_extent(font, text).ascent; }

bool LaidOutLine::fits(const QString& text) {
  constexpr qsizetype k_longest_kept = 256;
  if (text.isEmpty() || text.size() > k_longest_kept || text.back().isSpace()) return false;
  return std::none_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x9c || u == QChar::LineSeparator || u == QChar::ParagraphSeparator;
  });
}

LaidOutLine::LaidOutLine(const QFont& font, const QString& text, Qt::LayoutDirection direction)
    : m_layout(text, font) {
  // As drawText sets it up: the painter's direction, no alignment of its own, glyphs kept.
  QTextOption option;
  option.setTextDirection(direction);
  option.setAlignment(Qt::AlignLeft);
  m_layout.setTextOption(option);
  m_layout.setCacheEnabled(true);
  lay_out_one_line(m_layout);
  m_size = laid_out_size(font, text, m_layout);
}

void LaidOutLine::draw(QPainter& painter, const QRect& rect) const {
  const QTextLine line = m_layout.lineAt(0);
  const QRectF r(rect);
  const qreal height = line.ascent() + line.descent();
  const qreal top = r.y() + (r.height() - height) / 2;
  const bool clip = !r.contains(QRectF(r.x(), top, line.naturalTextWidth(), height));
  if (clip) {
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip);
  }
  line.draw(&painter, QPointF(r.x(), top));
  if (clip) painter.restore();
}

QString shown_prefix(const QString& text) {
  constexpr qsizetype k_longest_shown = 1024;
  if (text.size() <= k_longest_shown) return text;
  qsizetype cut = k_longest_shown;
  // Never half of a surrogate pair.
  if (text[cut - 1].isHighSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

}  // namespace kivo::gui
