// Every builder in one window, grabbed as pictures in the light and one dark themes and in both
// languages (under <build>/gui-pictures), and the checks that the pictures are sound.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QVariantAnimation>

#include "gui/base/texts.hpp"
#include "gui/theme.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/log_list.hpp"
#include "gui/ui/popup_host.hpp"
#include "gui/ui/select.hpp"
#include "support/gallery.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

// Glyph index 0 is a font's missing-glyph box. `cjk_family` gets the family that drew the
// Chinese characters.
bool every_glyph_found(const QString& text, const QFont& font, QString* cjk_family = nullptr) {
  // Laying the text out makes Qt pick fallback fonts, so each glyph run carries the font that
  // really draws it. Asking the given font alone would miss those substitutions.
  QTextLayout layout(text, font);
  layout.beginLayout();
  // Glyph runs exist only for lines that were created, so without this call the result would be
  // false for any text.
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 index : run.glyphIndexes())
      if (index == 0) return false;
    // U+65E5 is 日, used as a probe for a font with Chinese characters. If several runs qualify,
    // the last one's family is kept.
    if (cjk_family != nullptr && run.rawFont().supportsCharacter(QChar(0x65E5))) *cjk_family = run.rawFont().familyName();
  }
  // A text that yields no runs, such as an empty one, counts as a failure, so a check on missing
  // text cannot pass by accident.
  return !layout.glyphRuns().isEmpty();
}

TEST(Gallery, PicturesInTwoThemesAndBothLanguages) {
  // The current theme is shared by the whole process, so it is put back after the loop for the
  // tests that follow.
  const Theme saved = current_theme();
  struct Variant {
    const char* name;
    Theme theme;
    Locale locale;
  };
  const Variant variants[] = {{"light-en", Theme::light(), Locale::en_us},
                              {"light-zh", Theme::light(), Locale::zh_cn},
                              {"one-dark-en", Theme::one_dark(), Locale::en_us},
                              {"one-dark-zh", Theme::one_dark(), Locale::zh_cn}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // The theme is set before the gallery is built, so that its widgets are created and painted
    // under this variant's colours.
    set_current_theme(v.theme);
    kivo::test::Gallery gallery({.locale = v.locale});
    gallery.window()->show();
    kivo::test::process_events();
    // Popups open with an animation. Moving each one to its end makes the picture show them fully
    // open instead of partway through.
    for (auto* host : gallery.window()->findChildren<PopupHost*>()) {
      host->animation()->setCurrentTime(host->animation()->duration());
    }
    kivo::test::process_events();
    EXPECT_EQ(kivo::test::find_widget(gallery.window(), "select-popup-menu") != nullptr, true);
    EXPECT_EQ(gallery.log().empty_text(), tr(texts::log_empty, v.locale));
    const auto file = kivo::test::save_picture(gallery.window(), std::string("gallery-") + v.name);
    EXPECT_TRUE(std::filesystem::file_size(file) > 0);
    // The window's background comes from the theme.
    const QImage picture = gallery.window()->grab().toImage();
    // The pixel at (3, 3) must be bare background. QColor's equality also compares the colour
    // model, so the HSL theme colour is converted to RGB first.
    EXPECT_EQ(picture.pixelColor(3, 3), to_qcolor(v.theme.background).toRgb());
  }
  set_current_theme(saved);
}

TEST(Gallery, SyncReReadsTheState) {
  // The select starts closed here, unlike the default used for the pictures, so its popup can be
  // seen to appear.
  kivo::test::Gallery gallery({.locale = Locale::en_us, .select_open = false});
  gallery.window()->show();
  EXPECT_EQ(kivo::test::find_widget(gallery.window(), "select-popup-menu"), nullptr);
  EXPECT_EQ(kivo::test::find_widget(gallery.window(), "toggle-compress")->property("checked").toBool(), true);
  gallery.state().compress = false;
  gallery.state().select_open = true;
  gallery.state().locale = Locale::zh_cn;
  // Changing the state has no effect on the widgets by itself; this call brings the switch, the
  // popup and the log's empty text up to date together.
  gallery.sync();
  EXPECT_EQ(kivo::test::find_widget(gallery.window(), "toggle-compress")->property("checked").toBool(), false);
  EXPECT_NE(kivo::test::find_widget(gallery.window(), "select-popup-menu"), nullptr);
  EXPECT_EQ(gallery.log().empty_text(), "暂无日志输出");
}

TEST(Gallery, ChineseTextsRenderWithACjkFontWithoutMissingGlyphs) {
  for (const Text& t : {texts::log_empty, texts::project_name_placeholder, texts::parent_directory_placeholder,
                        texts::signing_password_placeholder, texts::js_eval_placeholder}) {
    const QString zh = QString::fromUtf8(t.zh.data(), static_cast<qsizetype>(t.zh.size()));
    EXPECT_TRUE(every_glyph_found(zh, ui_font(13))) << t.zh;
    EXPECT_TRUE(every_glyph_found(zh, ui_font(12))) << t.zh;
  }
  EXPECT_TRUE(every_glyph_found(QString::fromUtf8("•••"), ui_font(13)));
  QString family;
  // Mixed text splits into runs by font, and the family reported is the one able to draw Chinese.
  EXPECT_TRUE(every_glyph_found(QString::fromUtf8("日志 log"), ui_font(13), &family));
  // The CJK family with real weights, so Chinese headings can be bold.
  EXPECT_TRUE(family.contains("Noto Sans CJK SC", Qt::CaseInsensitive)) << family.toStdString();
}

}  // namespace
}  // namespace kivo::gui
