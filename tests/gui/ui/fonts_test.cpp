#include "gui/ui/fonts.hpp"

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include "gui/base/texts.hpp"
#include "gui/dialogs/dialog_texts.hpp"
#include "gui/ui/embedded_fonts.hpp"
#include "gui/views/pages/page_texts.hpp"

namespace kivo::gui {
namespace {

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QImage drawn(const QString& text, const QFont& font) {
  QImage image(QFontMetrics(font).horizontalAdvance(text) + 8, 2 * QFontMetrics(font).height(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPointF(4, QFontMetrics(font).ascent() + 4), text);
  return image;
}

// The families that draw each glyph run of `text` in `font`.
QStringList run_families(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  return families;
}

class EmbeddedFonts : public testing::Test {
 protected:
  void SetUp() override {
    if (embedded_ui_faces().empty()) GTEST_SKIP() << "built without fontTools or without Noto Sans CJK SC installed";
  }
  const QString embedded = qstr(embedded_ui_family());
};

// The embedded faces are the installed ones cut down: the window's Chinese looks exactly as it
// would in the installed family, at every size and weight it uses.
TEST_F(EmbeddedFonts, DrawTheWindowsChineseExactlyAsTheInstalledFamily) {
  const Text samples[] = {texts::log_empty, texts::js_eval_placeholder, texts::signing_password_placeholder,
                          texts::pages::open_existing_project, dialog_texts::settings_title, dialog_texts::cancel};
  for (const Text& sample : samples) {
    const QString text = qstr(sample.zh);
    for (int size : {11, 12, 13, 14, 15, 16, 18, 20, 24}) {
      for (int weight : {400, 500, 600}) {
        SCOPED_TRACE(text.toStdString() + " at " + std::to_string(size) + " px, weight " + std::to_string(weight));
        const QFont ours = ui_font(size, weight);
        ASSERT_TRUE(ours.families().contains(embedded));
        QFont installed = ours;
        QStringList families = ours.families();
        families.removeAll(embedded);
        installed.setFamilies(families);
        for (const QString& family : run_families(text, ours)) {
          if (family != ours.families().front()) {
            EXPECT_EQ(family, embedded);
          }
        }
        EXPECT_EQ(text_line_height(ours, text), text_line_height(installed, text));
        EXPECT_EQ(drawn(text, ours), drawn(text, installed));
      }
    }
  }
}

// A character no text of the window has (a project's name, say) still comes from the installed family.
TEST_F(EmbeddedFonts, LeaveOtherCharactersToTheInstalledFamily) {
  const QFont font = ui_font(13);
  EXPECT_EQ(run_families(QStringLiteral("龘"), font), QStringList{QStringLiteral("Noto Sans CJK SC")});
  EXPECT_EQ(run_families(QStringLiteral("设置"), font), QStringList{embedded});
}

// A label keeps the line it measured and paints it: it must measure as the font's metrics do and
// draw exactly what drawText draws in the same rectangle, clipped where it does not fit.
TEST(LaidOutLine, MeasuresAndDrawsAsTheFontMetricsAndDrawText) {
  const QString texts[] = {QStringLiteral("Node.js"), qstr(texts::pages::open_existing_project.zh),
                           QStringLiteral("运行时配置 (index.json)"), QStringLiteral("/home/张三/games/my demo")};
  const QRect rects[] = {QRect(3, 2, 400, 30), QRect(0, 0, 400, 12), QRect(1, 1, 40, 24)};
  for (const QString& text : texts) {
    for (auto [size, weight] : {std::pair{11, 400}, {13, 500}, {20, 600}}) {
      SCOPED_TRACE(text.toStdString() + " at " + std::to_string(size) + " px, weight " + std::to_string(weight));
      const QFont font = ui_font(size, weight);
      ASSERT_TRUE(LaidOutLine::fits(text));
      const LaidOutLine line(font, text, Qt::LeftToRight);
      EXPECT_EQ(line.size().advance, QFontMetricsF(font).horizontalAdvance(text));
      EXPECT_EQ(line.size().height, text_line_height(font, text));
      for (const QRect& rect : rects) {
        QImage ours(420, 40, QImage::Format_ARGB32), theirs = ours;
        ours.fill(Qt::white);
        theirs.fill(Qt::white);
        QPainter a(&ours), b(&theirs);
        for (QPainter* p : {&a, &b}) {
          p->setFont(font);
          p->setPen(Qt::black);
        }
        line.draw(a, rect);
        b.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
        a.end();
        b.end();
        EXPECT_EQ(ours, theirs) << rect.width() << "x" << rect.height();
      }
    }
  }
  // What drawText lays out otherwise, or what is too long to keep, is left to it.
  for (const QString& text : {QString(), QStringLiteral("two\nlines"), QStringLiteral("a\ttab"),
                              QStringLiteral("trailing "), QString(257, 'a')})
    EXPECT_FALSE(LaidOutLine::fits(text)) << text.toStdString();
}

// A row that ends its text with an ellipsis measures and draws only a prefix of it: the text's
// start, whole characters, and "…" where it was cut.
TEST(ShownPrefix, KeepsWhatARowCanShowAndMarksTheCut) {
  const QString ellipsis(QChar(0x2026));
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
  QString chinese;
  while (chinese.size() < (1 << 20)) chinese += QStringLiteral("路径");
  struct Case {
    QString text, shown;
  } cases[] = {
      {QString(), QString()},
      {QString(1024, 'a'), QString(1024, 'a')},
      {QString(1025, 'a'), QString(1024, 'a') + ellipsis},
      {QString(1023, 'a') + face + "tail", QString(1023, 'a') + ellipsis},
      {QString(1022, 'a') + face + "tail", QString(1022, 'a') + face + ellipsis},
      {chinese, chinese.left(1024) + ellipsis},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_prefix(c.text), c.shown) << c.text.size();
  // Even the narrowest glyphs at the smallest size the rows use fill more than a wide screen.
  for (QChar narrow : {QChar('i'), QChar('l'), QChar('.'), QChar(' ')})
    EXPECT_GT(QFontMetrics(ui_font(11)).horizontalAdvance(QString(1024, narrow)), 3000) << static_cast<int>(narrow.unicode());
}

}  // namespace
}  // namespace kivo::gui
