/*
 * Opens the engine and Android settings dialogs in a full window, clicks through them and checks
 * what is shown and what reaches kivo.json, for two locales and two themes. Clicks find their
 * widgets by id; the assertions then look at both the widgets and the app state behind them, since
 * the views edit that state directly. Opening animations are jumped to their end before sizes are
 * read or pictures taken. A last test checks that page buttons open the right dialogs.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/android_config_actions.hpp"
#include "gui/app/dialogs/engine_config_actions.hpp"
#include "gui/dialogs/android_config_dialog.hpp"
#include "gui/dialogs/config_modal_frame.hpp"
#include "gui/dialogs/dialog_fixtures.hpp"
#include "gui/dialogs/dialog_views.hpp"
#include "gui/dialogs/engine_config_dialog.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/text_input_view.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::file_bytes;
using test::WindowHarness;

// Reads labels in findChildren order and skips those hidden inside w, so a folded section adds
// nothing. isVisibleTo looks only at the widgets between the label and w, so w itself need not be
// on screen.
std::vector<std::string> texts_of(QWidget* w) {
  std::vector<std::string> out;
  for (auto* l : w->findChildren<TextLabel*>()) {
    if (l->isVisibleTo(w)) out.push_back(l->text());
  }
  return out;
}

// A label must match as a whole: "CDN" does not find "CDN URL".
bool has_text(QWidget* w, std::string_view text) {
  auto texts = texts_of(w);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Jumps both opening animations to their full length, 150 ms for the panel and 120 ms for the
// backdrop, so that no test waits for real time or measures a half-open panel.
void finish(ConfigModalFrame* frame, WindowHarness& h) {
  frame->panel_animation()->setCurrentTime(150);
  frame->backdrop_animation()->setCurrentTime(120);
  h.settle();
}

// The ASSERT returns from this helper only; after a missing widget the failure is recorded and the
// calling test goes on.
void click(QWidget* root, std::string_view id, WindowHarness& h) {
  QWidget* target = find_widget(root, id);
  ASSERT_NE(target, nullptr) << id;
  QTest::mouseClick(target, Qt::LeftButton);
  h.settle();
}

struct Look {
  const char* locale;
  bool dark;
};

const Look k_looks[] = {{"zhCn", false}, {"enUs", false}, {"zhCn", true}, {"enUs", true}};

// For engine-config-dialog in zhCn, dark, with "-error", this gives
// engine-config-dialog-zhCn-one-dark-error. Each state of a dialog needs its own suffix, or two
// pictures would share a name.
std::string picture_name(const char* dialog, const Look& look, const char* state) {
  return std::string(dialog) + "-" + look.locale + (look.dark ? "-one-dark" : "-light") + state;
}

TEST(EngineConfigDialogView, LayoutDisclosureSaveAndErrorInBothLocales) {
  for (const Look& look : k_looks) {
    SCOPED_TRACE(picture_name("engine", look, ""));
    const bool en = std::string(look.locale) == "enUs";
    WindowHarness h(std::string(R"({"locale": ")") + look.locale + "\"}");
    h.start();
    if (look.dark) apply_theme(Theme::one_dark());
    auto dir = h.make_project("game");
    // beta is not one of the two built-in channels, so the popup has to add it as a third option.
    h.root.write("game/kivo.json", R"({"engine": {"channel": "beta"}})");
    h.app->open_project(dir);
    on_configure_engine_click(*h.app);
    h.settle();
    auto* dialog = h.window->dialogs()->engine_config();
    ASSERT_NE(dialog, nullptr);
    finish(dialog->frame(), h);
    QWidget* w = h.window.get();
    auto* box = find_widget(w, "cfg-modal-box-11", 11);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 460);
    EXPECT_TRUE(has_text(box, en ? "Engine Configuration" : "引擎配置"));
    EXPECT_TRUE(has_text(box, "kivo.json · engine"));
    EXPECT_TRUE(has_text(box, en ? "Engine Channel" : "引擎渠道"));
    EXPECT_FALSE(has_text(box, "CDN URL")) << "the advanced rows start folded";
    auto* trigger = find_widget(w, "eng-cfg-ch-select");
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->width(), 240);
    EXPECT_EQ(find_widget(w, "dlg-eng-save")->property("variant").toString(), "primary");
    EXPECT_EQ(find_widget(w, "dlg-eng-cancel")->property("variant").toString(), "secondary");
    EXPECT_EQ(find_widget(w, "dlg-eng-save")->height(), 32);
    h.picture(picture_name("engine-config-dialog", look, ""));

    click(w, "eng-cfg-ch-select", h);
    EXPECT_EQ(h.app->open_popup, popup::engine_channel);
    ASSERT_NE(find_widget(w, "eng-cfg-ch-opt-2"), nullptr) << "stable, dev and the file's beta";
    EXPECT_TRUE(find_widget(w, "eng-cfg-ch-opt-2")->property("selected").toBool());
    test::finish_popups(w);
    h.picture(picture_name("engine-config-dialog", look, "-channels"));
    // Options count from 0: stable, dev, beta, so option 1 is dev.
    click(w, "eng-cfg-ch-opt-1", h);
    EXPECT_EQ(h.app->engine_dialog.channel, "dev");
    EXPECT_EQ(h.app->open_popup, popup::none);

    click(w, "eng-cfg-toggle-adv", h);
    EXPECT_TRUE(h.app->engine_dialog.advanced_open);
    EXPECT_TRUE(find_widget(w, "eng-cfg-toggle-adv")->property("open").toBool());
    EXPECT_TRUE(has_text(box, "CDN URL"));
    EXPECT_TRUE(has_text(box, en ? "Pin Version (optional)" : "锁定版本（留空自动）"));
    auto inputs = box->findChildren<TextInputView*>();
    ASSERT_EQ(inputs.size(), 2);
    // Compared by address: the view must edit the very input object held in the dialog state, not
    // a copy.
    EXPECT_EQ(&inputs[0]->input(), h.app->engine_dialog.cdn_url.get());
    EXPECT_EQ(inputs[0]->width(), 240);
    // One hairline at a time: the rows right under the header's line and under the disclosure's box
    // draw none of their own; the row after the CDN row does.
    std::vector<bool> top_borders;
    for (auto* row : box->findChildren<Box*>("cfg-form-row")) top_borders.push_back(row->style().top_border.has_value());
    EXPECT_EQ(top_borders, (std::vector<bool>{false, false, true}));

    // A failed save shows the error in the dialog, which stays open.
    h.app->engine_dialog.channel = "  ";
    // The blank channel was put straight into the state, as no option in the popup would give it.
    click(w, "dlg-eng-save", h);
    EXPECT_EQ(h.app->open_dialog, DialogKind::engine_config);
    EXPECT_TRUE(dialog->frame()->error_box()->isVisible());
    EXPECT_TRUE(has_text(box, "Engine channel cannot be empty."));
    h.picture(picture_name("engine-config-dialog", look, "-error"));

    h.app->engine_dialog.channel = "dev";
    click(w, "dlg-eng-save", h);
    EXPECT_EQ(h.app->open_dialog, DialogKind::none);
    // The window holds no view of a closed dialog, so dialog and box must not be used after this.
    EXPECT_EQ(h.window->dialogs()->engine_config(), nullptr);
    // Only the channel was set; the untouched CDN URL and version add no keys.
    EXPECT_EQ(file_bytes(dir / "kivo.json"), "{\n  \"engine\": {\n    \"channel\": \"dev\"\n  }\n}\n");
  }
}

TEST(AndroidConfigDialogView, RowsOrientationAdvancedAndErrorInBothLocales) {
  for (const Look& look : k_looks) {
    SCOPED_TRACE(picture_name("android", look, ""));
    const bool en = std::string(look.locale) == "enUs";
    WindowHarness h(std::string(R"({"locale": ")") + look.locale + "\"}");
    h.start();
    if (look.dark) apply_theme(Theme::one_dark());
    auto dir = h.make_project("game");
    h.app->open_project(dir);
    // The project has no kivo.json, so the dialog starts from the defaults.
    on_configure_android_click(*h.app);
    h.settle();
    auto* dialog = h.window->dialogs()->android_config();
    ASSERT_NE(dialog, nullptr);
    finish(dialog->frame(), h);
    QWidget* w = h.window.get();
    auto* box = find_widget(w, "cfg-modal-box-12", 12);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 520);
    for (const char* text : en ? std::vector<const char*>{"Android Configuration", "Application Info", "App Name",
                                                          "Application ID", "Version Name", "Version Code",
                                                          "Orientation"}
                               : std::vector<const char*>{"Android 工程配置", "应用信息", "应用名称", "Application ID",
                                                          "版本名 (versionName)", "版本码 (versionCode)", "屏幕方向"}) {
      EXPECT_TRUE(has_text(box, text)) << text;
    }
    EXPECT_TRUE(has_text(box, "kivo.json · android"));
    auto inputs = box->findChildren<TextInputView*>();
    // Hidden inputs are found too: 0 to 3 are the application fields and 4 to 8 the folded icon
    // and signing fields.
    ASSERT_EQ(inputs.size(), 9);
    EXPECT_EQ(&inputs[3]->input(), h.app->android_dialog.version_code.get());
    EXPECT_EQ(inputs[0]->width(), 260);
    EXPECT_FALSE(inputs[4]->isVisibleTo(box));
    EXPECT_EQ(find_widget(w, "and-ori-select")->width(), 260);
    h.picture(picture_name("android-config-dialog", look, ""));

    click(w, "and-ori-select", h);
    EXPECT_EQ(h.app->open_popup, popup::android_orientation);
    ASSERT_NE(find_widget(w, "and-ori-opt-2"), nullptr);
    // Option 0 is landscape, the default when the file names none.
    EXPECT_TRUE(find_widget(w, "and-ori-opt-0")->property("selected").toBool());
    test::finish_popups(w);
    h.picture(picture_name("android-config-dialog", look, "-orientation"));
    click(w, "and-ori-opt-1", h);
    EXPECT_EQ(h.app->android_dialog.orientation, "portrait");

    click(w, "and-cfg-toggle-adv", h);
    EXPECT_TRUE(inputs[4]->isVisibleTo(box));
    {
      // The opened body still fits 520 px: no scrolling, the last row (Key Alias) whole.
      auto* scroll = box->findChild<QScrollArea*>();
      ASSERT_NE(scroll, nullptr);
      const int body = scroll->widget()->sizeHint().height();
      EXPECT_LT(body, 520);
      // The area takes the body's own height while that is below the 520 px limit, which leaves
      // nothing to scroll.
      EXPECT_EQ(scroll->height(), body);
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
      QWidget* last = inputs.back();
      // The bottom edge of the last input in viewport coordinates; a value above the viewport
      // height would mean it is cut off.
      EXPECT_LE(last->mapTo(scroll->viewport(), QPoint(0, last->height())).y(), scroll->viewport()->height());
    }
    EXPECT_TRUE(has_text(box, en ? "Foreground Padding" : "前景留白 (0.0–0.5)"));
    // 3000000000 fits an unsigned 32-bit number but not a signed one, whose limit is 2147483647.
    h.app->android_dialog.version_code->set_text_from_string("3000000000");
    click(w, "dlg-and-save", h);
    EXPECT_EQ(h.app->open_dialog, DialogKind::android_config);
    EXPECT_TRUE(has_text(box, "Android version code must be a positive 32-bit integer."));
    // No file existed before, and a refused save must not create one.
    EXPECT_FALSE(file_bytes(dir / "kivo.json"));
    h.picture(picture_name("android-config-dialog", look, "-advanced-error"));

    h.app->android_dialog.version_code->set_text_from_string("4");
    click(w, "dlg-and-save", h);
    EXPECT_EQ(h.app->open_dialog, DialogKind::none);
    // Only the two values that differ from the defaults, 1 and landscape, are written.
    EXPECT_EQ(file_bytes(dir / "kivo.json"),
              "{\n  \"android\": {\n    \"versionCode\": 4,\n    \"orientation\": \"portrait\"\n  }\n}\n");
  }
}

}  // namespace
}  // namespace kivo::gui

namespace kivo::gui {
namespace {

TEST(ConfigDialogOpeners, PageButtonsOpenTheirDialogs) {
  WindowHarness h(R"({"locale": "enUs"})");
  h.start();
  h.app->open_project(h.make_project("game"));
  h.settle();
  QWidget* w = h.window.get();
  // Each row names the page to show first, since the button sits on that page, and the dialog its
  // button opens.
  const struct {
    ActivePage page;
    const char* button;
    DialogKind dialog;
  } cases[] = {{ActivePage::development, "btn-config-edit", DialogKind::runtime_config},
               {ActivePage::engine, "eng-open-cfg-dlg", DialogKind::engine_config},
               {ActivePage::package, "pack-open-android-cfg", DialogKind::android_config}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    h.app->on_top_tab_click(c.page);
    h.settle();
    click(w, c.button, h);
    EXPECT_EQ(h.app->open_dialog, c.dialog);
    // Closed again before the next row, so that each button starts with no dialog open.
    h.app->on_close_dialog_click();
    h.settle();
  }
}

}  // namespace
}  // namespace kivo::gui
