/*
 * Clicks through the settings dialog in a real window. The first test runs in both locales and
 * follows one theme pick and one language pick from the popup list to the app settings, the theme
 * file entry and the labels on screen, then closes with Done. The second looks at which presses
 * close what: a press inside the box ends only the popup, while a left click on the backdrop ends
 * the dialog. Both open the dialog and finish its entry animations before touching it.
 */
#include "gui/dialogs/settings_dialog.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/dialog_fixtures.hpp"
#include "gui/dialogs/dialog_views.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/select.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::file_bytes;
using test::WindowHarness;

// Takes the first label found below the widget, which for a select is its current choice. Without
// a label the result is empty, so a comparison fails with a readable message instead of a crash.
std::string label_of(QWidget* w) {
  auto* label = w->findChild<TextLabel*>();
  return label ? label->text() : std::string();
}

// The settings dialog must already exist, because its frame is used without a null check. Call
// this after opening the dialog and settling.
void finish_entry(WindowHarness& h) {
  auto* frame = h.window->dialogs()->settings()->frame();
  frame->panel_animation()->setCurrentTime(150);
  frame->backdrop_animation()->setCurrentTime(120);
  h.settle();
}

TEST(SettingsDialog, FrameRowsAndPicksWithPictures) {
  for (const char* locale : {"zhCn", "enUs"}) {
    SCOPED_TRACE(locale);
    const bool en = std::string(locale) == "enUs";
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    QWidget* w = h.window.get();
    h.app->on_open_settings_click();
    h.settle();
    ASSERT_NE(h.window->dialogs()->settings(), nullptr);
    finish_entry(h);
    auto* box = find_widget(w, "modal-box-1", 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 420);
    // These pointers, and `done` below, are used until the end of the pass. The later label checks
    // thus also need the widgets to live through a theme change and a language change.
    auto* theme = find_widget(w, "dlg-theme-select");
    auto* language = find_widget(w, "dlg-locale-select");
    ASSERT_TRUE(theme && language);
    EXPECT_EQ(theme->width(), 180);
    EXPECT_EQ(label_of(theme), en ? "System" : "跟随系统");
    EXPECT_EQ(label_of(language), en ? "English" : "简体中文");
    auto* done = find_widget(w, "dlg-settings-done");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->property("variant").toString(), "secondary");
    EXPECT_EQ(done->height(), 32);
    EXPECT_EQ(label_of(done), en ? "Done" : "完成");
    h.picture(std::string("settings-dialog-") + locale + "-light");

    // The theme list: five options, System marked.
    QTest::mouseClick(theme, Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.app->open_popup, popup::theme_select);
    auto* system = find_widget(w, "dlg-theme-opt-0");
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->property("selected").toBool());
    for (int i = 0; i < 5; ++i) EXPECT_NE(find_widget(w, "dlg-theme-opt-" + std::to_string(i)), nullptr) << i;
    // The popup is brought to its end state before the picture, so the image does not catch it
    // halfway.
    test::finish_popups(w);
    h.picture(std::string("settings-dialog-") + locale + "-theme-list");
    // Indexes start at 0, so option 4 is the last of the five and stands for One Dark.
    QTest::mouseClick(find_widget(w, "dlg-theme-opt-4"), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.app->open_popup, popup::none);
    EXPECT_EQ(h.app->settings.theme, ThemeSetting::one_dark);
    EXPECT_EQ(current_theme(), Theme::one_dark());
    EXPECT_NE(file_bytes(h.home.path() / ".kivo/devtool.json").value_or("").find("\"theme\": \"oneDark\""),
              std::string::npos);
    EXPECT_EQ(label_of(theme), "One Dark");
    EXPECT_EQ(h.app->open_dialog, DialogKind::settings) << "a pick keeps the dialog open";
    h.picture(std::string("settings-dialog-") + locale + "-one-dark");

    // The language list switches every text at once.
    QTest::mouseClick(language, Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.app->open_popup, popup::language_select);
    // Picks the language that is not active: option 0 is Chinese and option 1 English. A pass
    // started in enUs therefore ends with 完成 on the button, and one started in zhCn with Done.
    QTest::mouseClick(find_widget(w, en ? "dlg-locale-opt-0" : "dlg-locale-opt-1"), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.app->settings.locale, en ? Locale::zh_cn : Locale::en_us);
    EXPECT_EQ(label_of(done), en ? "完成" : "Done");
    EXPECT_EQ(h.app->eval_input->placeholder(), en ? "输入 JS 表达式（例如 1 + 1）" : "Evaluate JS (e.g. 1 + 1)");

    QTest::mouseClick(done, Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.app->open_dialog, DialogKind::none);
    // Closing also has to drop the dialog's view, not just reset the app's `open_dialog`.
    EXPECT_EQ(h.window->dialogs()->settings(), nullptr);
  }
}

TEST(SettingsDialog, PressesInsideClosePopupOnlyAndBackdropClosesAll) {
  WindowHarness h;
  h.start();
  QWidget* w = h.window.get();
  h.app->on_open_settings_click();
  h.settle();
  finish_entry(h);
  QTest::mouseClick(find_widget(w, "dlg-theme-select"), Qt::LeftButton);
  h.settle();
  // Fatal on purpose: the next click is meant to replace an open list, and would prove nothing if
  // none were open.
  ASSERT_EQ(h.app->open_popup, popup::theme_select);
  // The language select replaces the open theme list in one click.
  QTest::mouseClick(find_widget(w, "dlg-locale-select"), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::language_select);
  auto* box = find_widget(w, "modal-box-1", 1);
  {
    // On the title, away from any select.
    QWidget* target = box->childAt(QPoint(30, 24));
    if (target == nullptr) target = box;
    const QPoint local = target->mapFrom(box, QPoint(30, 24));
    QTest::mousePress(target, Qt::LeftButton, {}, local);
    QTest::mouseRelease(target, Qt::LeftButton, {}, local);
  }
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::none);
  EXPECT_EQ(h.app->open_dialog, DialogKind::settings);
  auto* backdrop = find_widget(w, "modal-backdrop-1", 1);
  // The point near the corner is given explicitly, as `mouseClick` would otherwise use the center
  // of the backdrop. The right button goes first, while the dialog is still open to show that
  // nothing happened.
  QTest::mouseClick(backdrop, Qt::RightButton, {}, QPoint(5, 5));
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::settings) << "other buttons do nothing";
  QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(5, 5));
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::none);
}

}  // namespace
}  // namespace kivo::gui
