/*
 * Drives the runtime configuration dialog through real mouse clicks on a window, once for each
 * pairing of two locales and two themes. Each run writes an index.json, opens it as a project,
 * checks the rows built from it, then edits fonts, switches, cursors and the backend. Clicks go to
 * widgets found by id, while results are read both from the visible labels and from
 * `runtime_dialog` in the app. The steps build on each other: a save is first refused for a
 * missing App ID, then corrected, and the written file is checked last.
 */
#include "gui/dialogs/runtime_config_dialog.hpp"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/runtime_config_actions.hpp"
#include "gui/dialogs/config_modal_frame.hpp"
#include "gui/dialogs/dialog_fixtures.hpp"
#include "gui/dialogs/dialog_views.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/switch.hpp"
#include "gui/ui/text_input_view.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::file_bytes;
using test::WindowHarness;

// The match is on the whole label text, not a part of it. Visibility is judged relative to `w`, so
// a label that exists but sits in a hidden section counts as absent, which the negative checks
// below rely on.
bool has_text(QWidget* w, std::string_view text) {
  for (auto* l : w->findChildren<TextLabel*>()) {
    if (l->isVisibleTo(w) && l->text() == text) return true;
  }
  return false;
}

// A failed ASSERT here returns from this helper only, so the calling test runs on without the
// click having happened. Settling after the click lets the caller read the new state at once.
void click(QWidget* root, std::string_view id, WindowHarness& h, std::optional<std::uint64_t> key = std::nullopt) {
  QWidget* target = find_widget(root, id, key);
  ASSERT_NE(target, nullptr) << id;
  QTest::mouseClick(target, Qt::LeftButton);
  h.settle();
}

struct Look {
  const char* locale;
  bool dark;
};

TEST(RuntimeConfigDialogView, SectionsRowsAndSaveInBothLocales) {
  // Each pass builds its own harness and project, so the edits and the save of one look do not
  // carry over to the next.
  for (const Look look : {Look{"zhCn", false}, Look{"enUs", false}, Look{"zhCn", true}, Look{"enUs", true}}) {
    const std::string name = std::string("runtime-config-dialog-") + look.locale + (look.dark ? "-one-dark" : "-light");
    SCOPED_TRACE(name);
    const bool en = std::string(look.locale) == "enUs";
    WindowHarness h(std::string(R"({"locale": ")") + look.locale + "\"}");
    h.start();
    if (look.dark) apply_theme(Theme::one_dark());
    // The font list mixes both forms: a plain string, which shows as kind Auto in row 0, and an
    // object with a kind, which shows as CJK in row 1. The `keep` object is there to be found
    // again after the save.
    auto dir = h.make_project("game", R"({"windowTitle": "My Game", "fontFile": ["fonts/a.otf", {"path": "fonts/b.otf", "kind": "cjk"}],
      "multiResAssets": "auto", "keep": {"x": 1}})");
    h.app->open_project(dir);
    open_runtime_config_dialog(*h.app);
    h.settle();
    auto* dialog = h.window->dialogs()->runtime_config();
    ASSERT_NE(dialog, nullptr);
    // Both entry animations are moved to fixed times, so the measured width and the picture do not
    // depend on how long settling took.
    dialog->frame()->panel_animation()->setCurrentTime(150);
    dialog->frame()->backdrop_animation()->setCurrentTime(120);
    h.settle();
    QWidget* w = h.window.get();
    auto* box = find_widget(w, "cfg-modal-box-10", 10);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 640);
    for (const char* text : en ? std::vector<const char*>{"Runtime Configuration", "Window & Basics", "Fonts",
                                                          "Multi-Res Assets", "Candidate Scales", "MSAA (enableMSAA)",
                                                          "Steam Integration", "Custom Cursor"}
                               : std::vector<const char*>{"运行时配置", "窗口与基础", "字体配置", "多分辨率资源",
                                                          "候选倍率（逗号分隔）", "MSAA (enableMSAA)", "Steam 集成",
                                                          "自定义光标"}) {
      EXPECT_TRUE(has_text(box, text)) << text;
    }
    EXPECT_TRUE(has_text(box, "index.json"));
    // With `multiResAssets` set to "auto" the fixed scale row has to stay out of sight.
    EXPECT_FALSE(has_text(box, en ? "Fixed Scale" : "固定倍率"));
    EXPECT_FALSE(has_text(box, en ? "Steam App ID" : "Steam App ID"));
    EXPECT_EQ(qobject_cast<QScrollArea*>(find_widget(w, "cfg-modal-scroll-10"))->height(), 520);
    ASSERT_NE(find_widget(w, "rt-font-del-1", 1), nullptr) << "two rows, two delete buttons";
    auto* kind1 = find_widget(w, "rt-font-kind-1", 1);
    ASSERT_NE(kind1, nullptr);
    EXPECT_EQ(kind1->width(), 96);
    EXPECT_EQ(kind1->findChild<TextLabel*>()->text(), "CJK");
    EXPECT_EQ(find_widget(w, "rt-font-kind-0", 0)->findChild<TextLabel*>()->text(), en ? "Auto" : "自动");
    EXPECT_EQ(find_widget(w, "rt-ws-select")->width(), 280);
    h.picture(name);

    // The kind list of row 1: options 10, 11 and 12, CJK marked.
    click(w, "rt-font-kind-1", h, 1);
    EXPECT_EQ(h.app->open_popup, popup::font_kind);
    ASSERT_NE(find_widget(w, "rt-fk-opt-11"), nullptr);
    EXPECT_TRUE(find_widget(w, "rt-fk-opt-11")->property("selected").toBool());
    test::finish_popups(w);
    h.picture(name + "-font-kind");
    click(w, "rt-fk-opt-12", h);
    // Option 12 is the third in the list of row 1, after 10 and the marked 11, and picking it
    // changes the stored kind from cjk to western.
    EXPECT_EQ(h.app->runtime_dialog.font_rows[1].kind, "western");

    // Rows keep their input widgets across syncs; a delete leaves one row without its button.
    auto* first_path = box->findChildren<TextInputView*>().front();
    click(w, "rt-toggle-msaa", h);
    EXPECT_TRUE(h.app->runtime_dialog.multisampling);
    EXPECT_TRUE(qobject_cast<Switch*>(find_widget(w, "rt-toggle-msaa"))->is_checked());
    EXPECT_EQ(box->findChildren<TextInputView*>().front(), first_path);
    // After row 0 is deleted the former row 1 moves up to index 0. The button is therefore looked
    // up under index 0: the last remaining row must not offer a delete.
    click(w, "rt-font-del-0", h, 0);
    EXPECT_EQ(h.app->runtime_dialog.font_rows.size(), 1u);
    EXPECT_EQ(find_widget(w, "rt-font-del-0", 0), nullptr);

    click(w, "rt-toggle-steam", h);
    EXPECT_TRUE(has_text(box, "Steam App ID"));
    // Switching the custom cursor on already gives one row, at index 0, so the add button that
    // follows creates index 1.
    click(w, "rt-toggle-cursor", h);
    ASSERT_NE(find_widget(w, "rt-cursor-del-0", 0), nullptr);
    click(w, "rt-add-cursor", h);
    ASSERT_NE(find_widget(w, "rt-cursor-del-1", 1), nullptr);
    {
      // The rows stay in list order: default, then pointer.
      auto names = h.app->runtime_dialog.cursor_rows;
      auto* first = find_widget(w, "rt-cursor-del-0", 0);
      auto* second = find_widget(w, "rt-cursor-del-1", 1);
      // Both button origins are mapped into the box first, since a position inside its own parent
      // would say nothing about the order of two rows.
      EXPECT_LT(first->mapTo(box, QPoint()).y(), second->mapTo(box, QPoint()).y());
      EXPECT_EQ(names[0].name->content(), "default");
    }
    // The backend select belongs to the advanced section, so that section is opened before the
    // select is clicked.
    click(w, "rt-toggle-advanced", h);
    EXPECT_TRUE(find_widget(w, "rt-toggle-advanced")->property("open").toBool());
    EXPECT_TRUE(has_text(box, en ? "Rendering Backend" : "渲染后端"));
    click(w, "rt-be-select", h);
    EXPECT_EQ(h.app->open_popup, popup::rendering_backend);
    click(w, "rt-be-opt-1", h);
    EXPECT_EQ(h.app->runtime_dialog.rendering_backend, "vulkan");

    // Steam on without an App ID: the error shows in the dialog.
    click(w, "dlg-rt-save", h);
    // A refused save keeps the dialog open. The message is expected in English for both locales,
    // unlike the section titles above.
    EXPECT_EQ(h.app->open_dialog, DialogKind::runtime_config);
    EXPECT_TRUE(has_text(box, "Steam App ID must be a valid integer."));
    auto* scroll = qobject_cast<QScrollArea*>(find_widget(w, "cfg-modal-scroll-10"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    h.picture(name + "-advanced-error");

    // These edits go straight into the app state and not through clicks, so `notify` and a settle
    // come before the next save to let the window catch up.
    h.app->runtime_dialog.steam_app_id->set_text_from_string("480");
    h.app->runtime_dialog.cursor_rows.clear();
    h.app->notify();
    h.settle();
    click(w, "dlg-rt-save", h);
    EXPECT_EQ(h.app->open_dialog, DialogKind::none) << h.app->runtime_dialog.error.value_or("");
    auto text = file_bytes(dir / "index.json").value_or("");
    // The search text includes line breaks and two-space indents, so this checks the layout of the
    // saved file as well as the survival of `keep`.
    EXPECT_NE(text.find("\"keep\": {\n    \"x\": 1\n  }"), std::string::npos) << text;
    EXPECT_NE(text.find("\"backend\": \"vulkan\""), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kivo::gui
