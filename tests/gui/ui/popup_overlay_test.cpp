/*
 * These tests cover how popups sit above a window and how a press elsewhere closes them. A shared
 * fixture builds content, a trigger and a panel in the popup layer, and simulated clicks and
 * childAt() lookups show which widget a point belongs to. The press filter asks one callback
 * whether something is open and calls another to close it, keeping presses on marked widgets out.
 * The remaining tests check element ids, stop marks and repainting after a theme change.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "gui/ui/element.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/popup_filter.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

// The panel covers x 10 to 160 and y 44 to 144 of a 400 × 300 window, just below the trigger; the
// click points in the tests depend on these numbers. Trigger and panel carry the stop mark, the
// content does not.
struct Window {
  QWidget root;
  QPushButton* content;
  QWidget* trigger;
  OverlayLayers* layers;
  QWidget* panel;
  QWidget* panel_child;
  Window() {
    root.resize(400, 300);
    content = new QPushButton("content", &root);
    content->setGeometry(0, 0, 400, 300);
    trigger = new QWidget(&root);
    trigger->setGeometry(10, 10, 100, 30);
    set_stops_press(trigger);
    layers = new OverlayLayers(&root);
    panel = new QWidget(layers->popup_layer());
    set_element_id(panel, "popover-test");
    set_stops_press(panel);
    panel->setGeometry(10, 44, 150, 100);
    panel_child = new QWidget(panel);
    panel_child->setGeometry(5, 5, 50, 20);
    root.show();
  }
  // The destructor's body runs before the members are destroyed, so the layers go while their host
  // still exists. The content and the trigger are deleted by root as its children.
  ~Window() { delete layers; }
};

TEST(PopupPressFilter, ALeftPressOutsideClosesAndOneInsideOrOnATriggerDoesNot) {
  Window w;
  bool open = true;
  int closes = 0;
  PopupPressFilter filter([&] { return open; }, [&] { open = false, ++closes; });
  filter.install();
  kivo::test::process_events();

  // The child has no mark of its own; its press is held back because the panel around it is
  // marked. The next click, at (100, 80), hits the panel outside that child.
  QTest::mouseClick(w.panel_child, Qt::LeftButton);
  QTest::mouseClick(w.panel, Qt::LeftButton, {}, QPoint(100, 80));
  QTest::mouseClick(w.trigger, Qt::LeftButton);
  EXPECT_TRUE(open);
  // Other buttons do nothing.
  QTest::mouseClick(w.content, Qt::RightButton, {}, QPoint(300, 250));
  EXPECT_TRUE(open);
  // A press outside reaches the widget below the layer as well: the click still happens.
  int clicked = 0;
  QObject::connect(w.content, &QPushButton::clicked, [&] { ++clicked; });
  QTest::mouseClick(w.content, Qt::LeftButton, {}, QPoint(300, 250));
  EXPECT_FALSE(open);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(clicked, 1);
  // With nothing open, presses close nothing.
  QTest::mouseClick(w.content, Qt::LeftButton, {}, QPoint(300, 250));
  // The first callback now returns false, so the filter must not call the second one again.
  EXPECT_EQ(closes, 1);
}

TEST(OverlayLayers, LayersFollowTheHostAndTakePressesOnlyOverTheirChildren) {
  Window w;
  OverlayLayer* popups = w.layers->popup_layer();
  EXPECT_TRUE(popups->isVisible());
  EXPECT_FALSE(w.layers->dialog_layer()->isVisible());  // empty: hidden
  // The popup layer spans the whole window, yet (200, 200) lies outside the panel and must reach
  // the content; (100, 100) lies inside it.
  EXPECT_EQ(w.root.childAt(200, 200), w.content);
  EXPECT_EQ(w.root.childAt(100, 100), w.panel);
  w.root.resize(800, 600);
  kivo::test::process_events();
  EXPECT_EQ(popups->geometry(), QRect(0, 0, 800, 600));
  // Content added later stays under the layers; the popup layer stays above the dialog layer.
  auto* dialog = new QWidget(w.layers->dialog_layer());
  dialog->setGeometry(0, 0, 800, 600);
  dialog->show();
  // Qt stacks a new child above its siblings, so this widget would cover both layers if they were
  // not raised again. Events are processed before the lookups to let that happen.
  auto* late = new QWidget(&w.root);
  late->setGeometry(0, 0, 800, 600);
  late->show();
  kivo::test::process_events();
  EXPECT_EQ(w.root.childAt(100, 100), w.panel);
  EXPECT_EQ(w.root.childAt(500, 500), dialog);
  w.panel->hide();
  // Hiding the last visible child hides the layer too.
  EXPECT_FALSE(popups->isVisible());
  // The layer starts at the window's origin, so the trigger's rectangle keeps its coordinates.
  EXPECT_EQ(rect_in(w.trigger, w.layers->popup_layer()), QRect(10, 10, 100, 30));
}

TEST(Element, IdsKeysAndStopMarks) {
  QWidget parent;
  auto* child = new QWidget(&parent);
  set_element_id(child, "top-tab", 3);
  EXPECT_EQ(child->objectName(), "top-tab-3");
  // The key is matched as well as the name: the right name with key 4 finds nothing.
  EXPECT_EQ(kivo::test::find_widget(&parent, "top-tab-3", 3), child);
  EXPECT_EQ(kivo::test::find_widget(&parent, "top-tab-3", 4), nullptr);
  EXPECT_FALSE(stops_press(child));
  set_stops_press(&parent);
  // The child was never marked; the answer comes from its parent.
  EXPECT_TRUE(stops_press(child));
  set_current_theme(Theme::light());
  EXPECT_EQ(theme_color(Slot::destructive).name(), "#dc2626");
  EXPECT_EQ(to_qcolor(Theme::light().selection).alpha(), 0x33);
}

TEST(Element, ApplyingAThemeRepaintsWithItsColours) {
  const Theme saved = current_theme();
  QWidget window;
  window.resize(60, 40);
  struct Filled : QWidget {
    using QWidget::QWidget;
    // The colour is looked up at each paint, so a repaint is enough to pick up a new theme.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), theme_color(Slot::card)); }
  };
  auto* filled = new Filled(&window);
  filled->setGeometry(0, 0, 60, 40);
  window.show();
  apply_theme(Theme::light());
  EXPECT_EQ(window.grab().toImage().pixelColor(10, 10), QColor("#ffffff"));
  apply_theme(Theme::one_dark());
  EXPECT_EQ(current_theme().kind, ThemeKind::one_dark);
  EXPECT_EQ(window.grab().toImage().pixelColor(10, 10), QColor("#21252b"));
  // Puts the shared theme back for later tests.
  apply_theme(saved);
}

}  // namespace
}  // namespace kivo::gui
