/*
 * Checks the New Project dialog as widgets in a real window: its geometry and texts in both
 * locales, then the ways to close it. The tests open it through the app, find widgets by id, and
 * read the outcome from the app's open dialog, popup and inputs. The harness settles after a click
 * so that the widgets can catch up with the app. The second test is one long session in which an
 * opening starts from what the earlier steps left in the inputs.
 */
#include "gui/dialogs/new_project_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/text_input_view.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// Collects the text of each label below the widget. Hidden ones are included, because
// `findChildren` does not look at visibility.
std::vector<std::string> texts_of(QWidget* w) {
  std::vector<std::string> out;
  for (auto* l : w->findChildren<TextLabel*>()) out.push_back(l->text());
  return out;
}

TEST(NewProjectDialog, FieldsFrameAndButtonsInBothLocales) {
  for (const char* locale : {"enUs", "zhCn"}) {
    SCOPED_TRACE(locale);
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    h.app->on_new_project_click();
    h.settle();
    QWidget* w = h.window.get();
    auto* backdrop = find_widget(w, "modal-backdrop-2", 2);
    auto* box = find_widget(w, "modal-box-2", 2);
    ASSERT_NE(backdrop, nullptr);
    ASSERT_NE(box, nullptr);
    auto* frame = h.window->new_project_dialog()->frame();
    EXPECT_EQ(frame->panel_animation()->objectName(), "modal-panel-anim-2");
    EXPECT_EQ(frame->panel_animation()->duration(), 150);
    EXPECT_EQ(frame->backdrop_animation()->objectName(), "modal-backdrop-anim-2");
    EXPECT_EQ(frame->backdrop_animation()->duration(), 120);
    // Jumps both animations to their full durations, 150 and 120 ms, so the geometry checks do not
    // depend on the speed of the machine.
    frame->panel_animation()->setCurrentTime(150);
    frame->backdrop_animation()->setCurrentTime(120);
    h.settle();
    EXPECT_EQ(backdrop->geometry(), QRect(0, 0, 1160, 740)) << "over the whole window";
    EXPECT_EQ(box->width(), 420);
    EXPECT_EQ(box->geometry().center().x(), backdrop->rect().center().x());
    // Half of an odd height difference has to be rounded, so the vertical centre may be off by one
    // pixel.
    EXPECT_NEAR(box->geometry().center().y(), backdrop->rect().center().y(), 1);
    EXPECT_NE(find_widget(w, "modal-close-2", 2), nullptr);
    bool en = std::string(locale) == "enUs";
    auto labels = texts_of(box);
    const std::vector<const char*> wanted =
        en ? std::vector<const char*>{"New Project", "Project Name", "Parent Directory", "Browse", "Cancel",
                                      "Create Project"}
           : std::vector<const char*>{"新建工程", "工程名称", "父目录", "选择目录", "取消", "创建工程"};
    // A text may sit anywhere among the labels, so neither their order nor additional labels
    // matter.
    for (const char* expected : wanted)
      EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected;
    auto inputs = box->findChildren<TextInputView*>();
    ASSERT_EQ(inputs.size(), 2);
    // Compares addresses: the views must edit the app's own input objects and not copies, with the
    // name first and the parent directory second.
    EXPECT_EQ(&inputs[0]->input(), h.app->new_project_name_input.get());
    EXPECT_EQ(&inputs[1]->input(), h.app->new_project_parent_input.get());
    EXPECT_EQ(find_widget(w, "dlg-create-submit")->property("variant").toString(), "primary");
    EXPECT_EQ(find_widget(w, "dlg-pick-parent-dir")->height(), 32) << "medium";
    h.picture(std::string("new-project-dialog-") + locale);
  }
}

TEST(NewProjectDialog, BrowseFillsParentAndCancelOrBackdropClose) {
  WindowHarness h;
  h.start();
  QWidget* w = h.window.get();
  h.app->on_new_project_click();
  h.settle();
  QTest::mouseClick(find_widget(w, "dlg-pick-parent-dir"), Qt::LeftButton);
  // The harness's picker supplies the chosen folder, so no native dialog has to be operated.
  ASSERT_TRUE(h.picker.answer(std::filesystem::path("/srv/games")));
  h.settle();
  EXPECT_EQ(h.app->new_project_parent_input->content(), "/srv/games");

  QTest::mouseClick(find_widget(w, "dlg-create-cancel"), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::none);
  EXPECT_EQ(h.window->new_project_dialog(), nullptr);
  h.settle();
  EXPECT_EQ(find_widget(w, "modal-backdrop-2", 2), nullptr);

  // Opening again keeps what the inputs hold and plays the entry again.
  h.app->on_new_project_click();
  h.settle();
  // Cancelling closed the dialog but did not clear the inputs, which belong to the app and not to
  // the dialog.
  EXPECT_EQ(h.app->new_project_parent_input->content(), "/srv/games");
  auto* frame = h.window->new_project_dialog()->frame();
  EXPECT_EQ(frame->panel_animation()->state(), QAbstractAnimation::Running);

  // A press on the panel with a popup open closes only the popup.
  h.app->toggle_popup(popup::theme_select);
  auto* box = find_widget(w, "modal-box-2", 2);
  {
    // `childAt` gives null where no child covers the point, and then the box itself takes the
    // press. The point is mapped from the box to the target, because QTest expects the position in
    // the coordinates of the widget it presses.
    QWidget* target = box->childAt(QPoint(200, 60));
    if (target == nullptr) target = box;
    QPoint local = target->mapFrom(box, QPoint(200, 60));
    QTest::mousePress(target, Qt::LeftButton, {}, local);
    QTest::mouseRelease(target, Qt::LeftButton, {}, local);
  }
  h.settle();
  EXPECT_EQ(h.app->open_popup, popup::none);
  EXPECT_EQ(h.app->open_dialog, DialogKind::new_project);
  // A right press on the backdrop does nothing; a left press closes the dialog and any popup.
  auto* backdrop = find_widget(w, "modal-backdrop-2", 2);
  QTest::mousePress(backdrop, Qt::RightButton, {}, QPoint(20, 20));
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::new_project);
  h.app->toggle_popup(popup::theme_select);
  QTest::mousePress(backdrop, Qt::LeftButton, {}, QPoint(20, 20));
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::none);
  EXPECT_EQ(h.app->open_popup, popup::none);

  // Opens the dialog once more for the close button, the remaining way out after Cancel and the
  // backdrop.
  h.app->on_new_project_click();
  h.settle();
  QTest::mouseClick(find_widget(w, "modal-close-2", 2), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::none);
}

}  // namespace
}  // namespace kivo::gui
