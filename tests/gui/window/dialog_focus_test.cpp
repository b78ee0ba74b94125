// While a dialog or a popup is open, keys go to it or nowhere; the page behind gets its focus
// back when the dialog closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/ui/text_input_view.hpp"
#include "views/pages/pages_test_support.hpp"

namespace kivo::gui {
namespace {

using test::WindowHarness;

TEST(DialogFocus, TypingBehindAnOpenDialogReachesNothingAndFocusComesBack) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  h.start();
  QApplication::setActiveWindow(h.window.get());
  h.app->open_project(project);
  h.app->on_top_tab_click(ActivePage::package);
  h.app->on_pack_target_card_click(PackTarget::android);
  h.app->pack_android_format = "release-apk";
  h.app->notify();
  h.settle();
  TextInputView* password = nullptr;
  for (auto* view : h.window->findChildren<TextInputView*>())
    if (&view->input() == h.app->signing_password_input.get()) password = view;
  ASSERT_NE(password, nullptr);
  ASSERT_TRUE(password->isVisible());
  QTest::mouseClick(password, Qt::LeftButton);
  h.settle();
  ASSERT_EQ(QApplication::focusWidget(), password);
  QTest::keyClicks(QApplication::focusWidget(), "ab");
  EXPECT_EQ(h.app->signing_password_input->content(), "ab");

  ASSERT_TRUE(pages::click(h.window.get(), "pack-open-android-cfg"));
  h.settle();
  ASSERT_EQ(h.app->open_dialog, DialogKind::android_config) << h.app->status_text;
  EXPECT_NE(QApplication::focusWidget(), password) << "the page's field lets go of the focus";
  // Keys sent to the field itself, as a stale focus would, are dropped too.
  QTest::keyClicks(password, "xyz");
  if (QWidget* focused = QApplication::focusWidget()) QTest::keyClicks(focused, "q");
  EXPECT_EQ(h.app->signing_password_input->content(), "ab");

  h.app->on_close_dialog_click();
  h.settle();
  EXPECT_EQ(QApplication::focusWidget(), password) << "focus returns where it was";
  QTest::keyClicks(QApplication::focusWidget(), "c");
  EXPECT_EQ(h.app->signing_password_input->content(), "abc");
}

}  // namespace
}  // namespace kivo::gui
