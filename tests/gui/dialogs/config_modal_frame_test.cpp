/*
 * Tests the shared dialog frame on its own, with a made-up form as its body, instead of through
 * one of the real dialogs. The frame gets its number, width, body and footer when built, and the
 * number ends the ids of its parts. Showing or clearing an error changes the panel's height, and
 * presses on panel or backdrop reach the app state.
 */
#include "gui/dialogs/config_modal_frame.hpp"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/overlay.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// A body of `rows` form rows.
QWidget* form(int rows, bool* toggled) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(build_config_section_header("Window"));
  for (int i = 0; i < rows; ++i)
    column->addWidget(build_config_form_row("Row " + std::to_string(i), build_button("b", "Pick", ButtonVariant::secondary, ButtonSize::small)));
  column->addWidget(build_config_disclosure_row("rt-toggle-advanced", "Advanced Rendering & Entry", false,
                                                [toggled] { *toggled = true; }));
  return body;
}

TEST(ConfigModalFrame, LayoutErrorBoxScrollAndPresses) {
  WindowHarness h;
  h.start();
  // The frame is built by hand here, so the app state has to be told that a dialog is open;
  // otherwise the backdrop press below would have nothing to close.
  h.app->open_dialog = DialogKind::runtime_config;
  bool toggled = false;
  auto* footer = build_button("rt-save", "Save", ButtonVariant::primary, ButtonSize::medium);
  // 30 rows make the body taller than the 520 px limit of the scroll area.
  auto* frame = new ConfigModalFrame(*h.app, 10, 640, form(30, &toggled), footer, h.window->layers().dialog_layer());
  frame->set_title("Runtime Configuration", "index.json");
  EXPECT_EQ(frame->panel_animation()->objectName(), "cfg-modal-panel-anim-10");
  EXPECT_EQ(frame->panel_animation()->duration(), 150);
  EXPECT_EQ(frame->backdrop_animation()->objectName(), "cfg-modal-backdrop-anim-10");
  EXPECT_EQ(frame->backdrop_animation()->duration(), 120);
  frame->panel_animation()->setCurrentTime(150);
  frame->backdrop_animation()->setCurrentTime(120);
  h.settle();
  QWidget* w = h.window.get();
  auto* box = find_widget(w, "cfg-modal-box-10", 10);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->width(), 640);
  EXPECT_EQ(find_widget(w, "cfg-modal-backdrop-10", 10)->geometry(), QRect(0, 0, 1160, 740));
  ASSERT_NE(find_widget(w, "cfg-modal-close-10", 10), nullptr);
  auto* scroll = qobject_cast<QScrollArea*>(find_widget(w, "cfg-modal-scroll-10"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->height(), 520) << "a tall body scrolls inside the panel";
  EXPECT_FALSE(frame->error_box()->isVisible());
  // Taken with no error shown, to prove that the error box adds height to the panel rather than
  // covering the body.
  const int without_error = box->height();
  frame->set_error("Window size must look like 1280x720.");
  h.settle();
  EXPECT_TRUE(frame->error_box()->isVisible());
  EXPECT_GT(box->height(), without_error);
  // Both positions are mapped to the panel, since y values relative to different parents cannot be
  // compared.
  EXPECT_LT(frame->error_box()->mapTo(box, QPoint()).y(), scroll->mapTo(box, QPoint()).y()) << "between header and body";
  h.picture("config-modal-frame-error");
  frame->set_error(std::nullopt);
  h.settle();
  EXPECT_FALSE(frame->error_box()->isVisible());

  auto* disclosure = find_widget(w, "rt-toggle-advanced");
  ASSERT_NE(disclosure, nullptr);
  EXPECT_FALSE(disclosure->property("open").toBool());
  EXPECT_EQ(disclosure->findChild<IconWidget*>()->icon(), Icon::chevron_down);

  // A press on the panel keeps the dialog; on the backdrop it closes the dialog and any popup.
  h.app->toggle_popup(popup::window_state);
  // No child may cover this point, or the press below would not test the panel's own handling.
  ASSERT_EQ(box->childAt(QPoint(0, 50)), nullptr);
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(0, 50));  // its 1 px edge: the panel itself
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::runtime_config);
  EXPECT_EQ(h.app->open_popup, popup::none);
  // The first press closed the popup but not the dialog, so a popup is opened again to see both
  // close at once.
  h.app->toggle_popup(popup::window_state);
  QTest::mousePress(find_widget(w, "cfg-modal-backdrop-10", 10), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(h.app->open_dialog, DialogKind::none);
  EXPECT_EQ(h.app->open_popup, popup::none);
  // This test created the frame, and closing the dialog in the app state does not delete it.
  delete frame;
}

TEST(ConfigModalFrame, DisclosureRowOpenAndClick) {
  bool clicked = false;
  Box* open = build_config_disclosure_row("and-cfg-toggle-adv", "Icon & Release Signing (Advanced)", true,
                                          [&] { clicked = true; });
  // The row has no parent, so it is shown as a window of its own and deleted at the end.
  open->resize(400, 40);
  open->show();
  kivo::test::process_events();
  auto* row = find_widget(open, "and-cfg-toggle-adv");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->property("open").toBool());
  EXPECT_EQ(row->findChild<IconWidget*>()->icon(), Icon::chevron_up);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_TRUE(clicked);
  delete open;
}

}  // namespace
}  // namespace kivo::gui
