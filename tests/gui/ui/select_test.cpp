/*
 * Drives two drop-down selects in a window with simulated clicks and checks when the popup is
 * open, where its panel lands and which option is picked. The open flag and the chosen value live
 * in the test's page, not in the select: a click runs a callback, the callback changes the page's
 * fields, and a fresh sync hands them back to the widget. A test that changes those fields itself
 * must call sync afterwards. Animations are moved by hand, so geometry is read at a known moment.
 */
#include "gui/ui/select.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QVariantAnimation>

#include "gui/ui/box.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/popup_filter.hpp"
#include "gui/ui/popup_host.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

// The raw widget pointers belong to the window through Qt parents. The layers are deleted in the
// destructor's body, which runs before the members are destroyed, so the window still exists at
// that point.
struct Page {
  QWidget window;
  QWidget* content;
  OverlayLayers* layers;
  Select* select;
  Select* right;
  bool open = false;
  std::string value = "Desktop";
  std::vector<std::string> picked;

  Page() {
    window.resize(600, 400);
    content = new QWidget(&window);
    content->setGeometry(0, 0, 600, 400);
    layers = new OverlayLayers(&window);
    select = new Select("pack-plat-select", 150, false, layers->popup_layer(), content);
    select->move(50, 60);
    right = new Select("pack-and-select", 220, true, layers->popup_layer(), content);
    right->move(300, 60);
    select->set_on_toggle([this] {
      open = !open;
      sync();
    });
    sync();
    window.show();
    kivo::test::process_events();
  }
  ~Page() { delete layers; }

  // Builds the options anew so that the selected flag follows `value`. The callbacks capture
  // `label`, a pointer to a string literal, which stays valid after the loop ends.
  void sync() {
    std::vector<SelectOption> options;
    for (const char* label : {"Desktop", "Web", "Android"})
      options.push_back({label, value == label, [this, label] {
                           picked.push_back(label);
                           value = label;
                           open = false;
                           sync();
                         }});
    select->sync(value, open, "pack-desk-plat", options);
  }
};

TEST(Select, ClosedAndOpenWithThePopupAtItsOffset) {
  Page page;
  EXPECT_FALSE(page.select->is_open());
  EXPECT_EQ(page.select->property("open").toBool(), false);
  EXPECT_EQ(page.select->trigger()->style().border, Slot::input_border);
  EXPECT_EQ(page.select->trigger()->objectName(), "pack-plat-select");

  QTest::mouseClick(page.select->trigger(), Qt::LeftButton);
  ASSERT_TRUE(page.select->is_open());
  EXPECT_EQ(page.select->trigger()->style().border, Slot::ring);
  QWidget* panel = page.select->popup_panel();
  EXPECT_EQ(panel->objectName(), "select-popup-menu");
  EXPECT_EQ(page.select->popup_host()->animation()->objectName(), "select-popup-anim");
  EXPECT_EQ(page.select->popup_host()->animation()->duration(), 110);
  // 110 is the full duration checked above, so the panel is now at its resting place.
  page.select->popup_host()->animation()->setCurrentTime(110);
  kivo::test::process_events();
  EXPECT_EQ(panel->mapTo(&page.window, QPoint(0, 0)), QPoint(50, 60 + 34));
  EXPECT_GE(panel->width(), 150);
  EXPECT_LE(panel->height(), 240);
  QWidget* selected = kivo::test::find_widget(panel, "pack-desk-plat-0", 0);
  ASSERT_NE(selected, nullptr);
  EXPECT_TRUE(selected->property("selected").toBool());
  EXPECT_FALSE(kivo::test::find_widget(panel, "pack-desk-plat-1")->property("selected").toBool());
  kivo::test::save_picture(&page.window, "select-open");

  // At the start of the entry animation the panel is 4 px lower and clear.
  page.select->popup_host()->animation()->setCurrentTime(0);
  page.select->popup_host()->apply_progress(0);
  EXPECT_EQ(panel->mapTo(&page.window, QPoint(0, 0)), QPoint(50, 60 + 34 + 4));
  EXPECT_FLOAT_EQ(inherited_opacity(panel), 0);
  page.select->popup_host()->apply_progress(1);

  // Choosing an option closes the popup through the owner's state.
  QTest::mouseClick(kivo::test::find_widget(panel, "pack-desk-plat-2"), Qt::LeftButton);
  EXPECT_EQ(page.picked, std::vector<std::string>{"Android"});
  EXPECT_FALSE(page.select->is_open());
}

TEST(Select, RightAlignedPopupEndsAtTheSelectsRightEdge) {
  Page page;
  page.right->sync("AAB", true, "pack-and-fmt", {{"APK", false, {}}, {"AAB", true, {}}});
  page.right->popup_host()->animation()->setCurrentTime(110);
  QWidget* panel = page.right->popup_panel();
  const QPoint top_left = panel->mapTo(&page.window, QPoint(0, 0));
  // The select starts at 300 and is 220 wide, so the panel must end at 520, however wide it is
  // itself.
  EXPECT_EQ(top_left.x() + panel->width(), 300 + 220);
  EXPECT_EQ(top_left.y(), 60 + 34);
}

TEST(Select, APressOutsideClosesItAndOneInsideDoesNot) {
  Page page;
  // Declared after the page, so it is destroyed first and its lambdas do not outlive what they
  // refer to.
  PopupPressFilter filter([&] { return page.open; },
                          [&] {
                            page.open = false;
                            page.sync();
                          });
  filter.install();
  page.open = true;
  page.sync();
  page.select->popup_host()->animation()->setCurrentTime(110);
  kivo::test::process_events();
  QWidget* panel = page.select->popup_panel();
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->width() - 3, panel->height() - 3));
  EXPECT_TRUE(page.select->is_open());
  QTest::mousePress(kivo::test::find_widget(panel, "pack-desk-plat-1"), Qt::LeftButton);
  EXPECT_TRUE(page.select->is_open());  // the option's own click decides
  QTest::mouseRelease(kivo::test::find_widget(panel, "pack-desk-plat-1"), Qt::LeftButton);
  EXPECT_FALSE(page.select->is_open());
  EXPECT_EQ(page.value, "Web");

  page.open = true;
  page.sync();
  kivo::test::process_events();
  // This point is below the panel, which starts at y 94 and is at most 240 high. Closing this way
  // must not pick an option, so the value stays "Web".
  QTest::mouseClick(page.content, Qt::LeftButton, {}, QPoint(500, 350));
  EXPECT_FALSE(page.select->is_open());
  EXPECT_EQ(page.value, "Web");
}

}  // namespace
}  // namespace kivo::gui
