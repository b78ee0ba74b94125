/*
 * Exercises the engine page in a whole window with an empty store, with a store described by a
 * meta.json in the project, and with an update against a loopback HTTP server. The project's files
 * are written before it is opened, so that opening it picks them up. open_engine then switches
 * tabs and returns the view, and clicks are checked through the app's state and, for a version
 * switch, through the file on disk.
 */
#include "gui/views/pages/engine_page.hpp"

#include <gtest/gtest.h>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "pages_test_support.hpp"
#include "service/engine/store.hpp"
#include "service/settings.hpp"
#include "support/http_server.hpp"
#include "support/widgets.hpp"

namespace kivo::gui::pages {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// The data is deliberately uneven: the active channel is beta while its version was downloaded as
// stable, 0.10.0 has no platforms, and neither versions nor platforms are listed in the order the
// page shows them.
constexpr const char* k_meta = R"({
  "active": {"version": "0.9.0", "channel": "beta"},
  "downloads": {
    "0.9.0": {"channel": "stable", "publishedAt": "2026-01-01T00:00:00Z", "platforms": {
      "web-universal": {"sha256": "aa", "downloadedAt": "2026-01-02T00:00:00Z"},
      "macos-amd64": {"sha256": "bb", "downloadedAt": "2026-01-02T00:00:00Z"}}},
    "0.10.0": {"channel": "stable", "publishedAt": "2026-02-01T00:00:00Z", "platforms": {}}
  }
})";

// The view is looked up only after settling, once the tab change has taken effect. It belongs to
// the window, so the pointer is good only while the harness lives.
EngineView* open_engine(WindowHarness& h) {
  h.app->on_top_tab_click(ActivePage::engine);
  h.settle();
  return h.window->findChild<EngineView*>();
}

TEST(EnginePage, EmptyStoreAndNoProject) {
  for (const char* locale : {"enUs", "zhCn"}) {
    SCOPED_TRACE(locale);
    const bool en = std::string(locale) == "enUs";
    WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
    h.start();
    QWidget* w = h.window.get();
    EngineView* page = open_engine(h);
    ASSERT_NE(page, nullptr);
    auto texts = texts_in(page);
    EXPECT_EQ(texts.count(en ? "No local engine versions downloaded yet." : "尚未下载任何本地引擎版本。"), 1u);
    EXPECT_EQ(texts.count("-"), 2u) << "the header label and the version line";
    // The address comes from the loaded config, so the check does not depend on which default is
    // set.
    const std::string channel = fmt::format("{}: stable · CDN: {}", en ? "Engine Channel" : "引擎渠道",
                                            h.app->engine.config.cdn_url);
    EXPECT_EQ(texts.count(channel), 1u) << channel;
    EXPECT_EQ(label_of(w, "eng-update-btn"), en ? "Update to Latest" : "更新至最新");
    EXPECT_EQ(find_widget(w, "eng-update-btn")->property("variant").toString(), "secondary");
    EXPECT_EQ(find_widget(w, "eng-open-download-dlg")->property("variant").toString(), "primary");
    EXPECT_EQ(label_of(w, "eng-open-cfg-dlg"), en ? "Configure" : "配置");
    click(w, "eng-update-btn");
    h.settle();
    // The same English text is expected in both passes, so status_text itself does not follow the
    // locale.
    EXPECT_EQ(h.app->status_text, "Open a project first.");
    h.picture(std::string("page-engine-empty-") + locale);
    h.app->engine.busy = true;  // no manifest fetch from the picture test
    click(w, "eng-open-download-dlg");
    h.settle();
    EXPECT_EQ(h.app->open_dialog, DialogKind::download_engine);
  }
}

TEST(EnginePage, VersionsInByteOrderCurrentBadgeAndSwitch) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  h.root.write("game/.kivo/engine/meta.json", k_meta);
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  EngineView* page = open_engine(h);
  auto texts = texts_in(page);
  // At least one, not exactly one, since a value such as the active version may appear in the
  // summary and in its row. "stable · " is the row without platforms, and the two platforms of the
  // other row come out sorted.
  for (const char* text : {"0.9.0", "0.10.0", "stable · ", "stable · macos-amd64、web-universal", "Current", "Active",
                           "beta", "macos-amd64", "web-universal"})
    EXPECT_GE(texts.count(text), 1u) << text;
  // 0.10.0 sorts before 0.9.0 byte by byte: it is row 0 and offers Switch; row 1 is current.
  ASSERT_TRUE(visible(w, "activate-ver-0"));
  EXPECT_EQ(label_of(w, "activate-ver-0"), "Switch");
  EXPECT_FALSE(visible(w, "activate-ver-1"));
  QWidget* first = find_widget(w, "activate-ver-0", 0);
  QWidget* badge = find_widget(w, "eng-current-badge");
  ASSERT_NE(badge, nullptr);
  // Both positions are mapped to the window, since coordinates relative to different parents
  // cannot be compared.
  EXPECT_GT(badge->mapTo(w, QPoint()).y(), first->mapTo(w, QPoint()).y());
  h.picture("page-engine-versions-enUs");

  click(w, "activate-ver-0");
  h.settle();
  EXPECT_EQ(h.app->status_text, "Switched active engine version to 0.10.0.");
  auto meta = load_engine_meta(engine_meta_path(project));
  // Both levels must hold a value before the version is read: the file may fail to load, or load
  // without an active entry.
  ASSERT_TRUE(meta && meta->active);
  EXPECT_EQ(meta->active->version, "0.10.0");
  // The rows keep their places after the switch and only the button moves, from row 0 to row 1.
  EXPECT_TRUE(visible(w, "activate-ver-1"));
  EXPECT_FALSE(visible(w, "activate-ver-0"));

  click(w, "eng-open-cfg-dlg");
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::engine_config);
}

TEST(EnginePage, UpdateStartsTheTaskOnTheActiveChannel) {
  // Declared first and so destroyed last, which keeps it in force for as long as the server and
  // the harness exist.
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::LoopbackHttpServer server;
  // A 404 ends the task with an error at once, so the test covers starting and failing without an
  // engine download.
  server.serve_bytes("/versions.json", "missing", 404);
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game");
  // The project config says stable while k_meta says beta is active. The label expected below
  // names beta, so the active channel wins.
  h.root.write("game/kivo.json", R"({"engine": {"channel": "stable", "cdnUrl": ")" + server.url("/versions.json") + "\"}}");
  h.root.write("game/.kivo/engine/meta.json", k_meta);
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  open_engine(h);
  click(w, "eng-update-btn");
  // Checked straight after the click, before events are pumped, because the task may finish and
  // clear its label later.
  EXPECT_EQ(h.app->active_task_label, "Updating channel beta...");
  // The limit turns a task that never ends into a failed check below instead of a test that hangs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (h.app->active_task_id() && std::chrono::steady_clock::now() < deadline) {
    // Events are pumped by hand so that results queued for this thread can reach the app. Sleeping
    // alone would not deliver them.
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(h.app->active_task_id());
  EXPECT_TRUE(h.app->status_is_error);
  EXPECT_GE(server.request_count("/versions.json"), 1u);
}

TEST(EnginePage, PicturesInChineseAndDark) {
  for (const char* theme : {"light", "oneDark"}) {
    for (const char* locale : {"zhCn", "enUs"}) {
      WindowHarness h(std::string(R"({"locale": ")") + locale + R"(", "theme": ")" + theme + "\"}");
      set_current_theme(Theme::from_setting(load_global_config().theme, Appearance::light));
      auto project = h.make_project("game");
      h.root.write("game/.kivo/engine/meta.json", k_meta);
      h.start();
      h.app->open_project(project);
      // The returned view is not needed, as only the tab change matters for the picture.
      open_engine(h);
      h.picture(std::string("page-engine-") + theme + "-" + locale);
    }
  }
}

}  // namespace
}  // namespace kivo::gui::pages
