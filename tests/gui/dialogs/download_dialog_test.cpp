/*
 * Drives the download dialog in a real window against a loopback HTTP server that plays the
 * manifest host. The app opens the dialog, which starts the fetch; the tests wait until the engine
 * is no longer busy, click widgets found by id and compare labels with the app state. Widgets are
 * looked up again after a click has settled, since rows and platform toggles come and go with the
 * choices. A last test checks that a config dialog opened after another was closed plays its own
 * entry.
 */
#include "gui/dialogs/download_dialog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVariantAnimation>

#include <atomic>
#include <set>
#include <chrono>
#include <memory>
#include <thread>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/android_config_actions.hpp"
#include "gui/app/dialogs/engine_config_actions.hpp"
#include "gui/dialogs/android_config_dialog.hpp"
#include "gui/dialogs/config_modal_frame.hpp"
#include "gui/dialogs/engine_config_dialog.hpp"
#include "gui/dialogs/dialog_fixtures.hpp"
#include "gui/dialogs/dialog_views.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/element.hpp"
#include "support/http_server.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;

// Writes a manifest with fourteen stable versions, 0.1.0 to 0.14.0, dated 1 to 14 January 2025,
// which is two more than the version list shows. They all carry the same five platforms, while the
// single beta version has no assets. Doubled braces are how fmt writes a literal brace.
std::string manifest_json() {
  std::string versions;
  for (int i = 1; i <= 14; ++i) {
    // The comma goes before an entry, except for the first, because JSON allows none after the
    // last.
    if (!versions.empty()) versions += ",";
    versions += fmt::format(R"("0.{}.0": {{"published_at": "2025-01-{:02}T10:00:00Z", "assets": {{
        "linux-amd64": {{"url": "http://127.0.0.1:1/a", "sha256": "00", "size": 1}},
        "linux-arm64": {{"url": "http://127.0.0.1:1/c", "sha256": "00", "size": 1}},
        "macos-arm64": {{"url": "http://127.0.0.1:1/d", "sha256": "00", "size": 1}},
        "windows-amd64": {{"url": "http://127.0.0.1:1/b", "sha256": "00", "size": 1}},
        "web-universal": {{"url": "http://127.0.0.1:1/e", "sha256": "00", "size": 1}}}}}})",
                            i, i);
  }
  return fmt::format(R"({{"schema_version": 2, "channels": {{
      "beta": {{"latest": "1.0.0-rc", "versions": {{"1.0.0-rc": {{"published_at": "2025-03-01", "assets": {{}}}}}}}},
      "stable": {{"latest": "0.14.0", "versions": {{{}}}}}}}}})",
                     versions);
}

// Gives the text of the first label inside the widget, or an empty string when the widget or the
// label is absent, so a failed lookup shows as a mismatch instead of a crash.
std::string label_of(QWidget* w) {
  auto* label = w ? w->findChild<TextLabel*>() : nullptr;
  return label ? label->text() : std::string();
}

// Finds the widget at the moment of the click and then lets the window settle. A missing id ends
// just this helper: ASSERT returns from the function it stands in, so the calling test goes on.
void click(QWidget* root, std::string_view id, WindowHarness& h) {
  QWidget* target = find_widget(root, id);
  ASSERT_NE(target, nullptr) << id;
  QTest::mouseClick(target, Qt::LeftButton);
  h.settle();
}

TEST(DownloadDialogView, FetchOnOpenChannelsVersionsPlatformsAndSubmit) {
  for (const char* locale : {"zhCn", "enUs"}) {
    for (const bool dark : {false, true}) {
      const std::string name = std::string("download-dialog-") + locale + (dark ? "-one-dark" : "-light");
      SCOPED_TRACE(name);
      const bool en = std::string(locale) == "enUs";
      kivo::test::ScopedNoProxy no_proxy;
      kivo::test::LoopbackHttpServer server;
      // The answer waits until the test has seen the busy text.
      auto release = std::make_shared<std::atomic<bool>>(false);
      // The answer is held back until the flag is set. An early ASSERT return would skip the
      // release, so the wait is capped at 5000 short sleeps. The handler shares ownership of the
      // flag and can read it as long as the handler itself exists.
      server.handle("/releases/kivo-engine/stable-channel/2025/versions.json", [release](const auto&) {
        for (int i = 0; i < 5000 && !release->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kivo::test::Response r;
        r.body = manifest_json();
        return r;
      });
      WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
      h.start();
      if (dark) apply_theme(Theme::one_dark());
      h.app->engine.config.cdn_url = server.url("/releases/kivo-engine/stable-channel/2025/versions.json");
      QWidget* w = h.window.get();

      h.app->on_open_download_dialog_click();
      h.settle();
      auto* dialog = h.window->dialogs()->download();
      ASSERT_NE(dialog, nullptr);
      // Sets both animations to a fixed time, so the pictures do not depend on how far they had
      // run.
      dialog->frame()->panel_animation()->setCurrentTime(150);
      dialog->frame()->backdrop_animation()->setCurrentTime(120);
      EXPECT_TRUE(h.app->engine.busy) << "the fetch starts on opening";
      auto* box = find_widget(w, "modal-box-3", 3);
      ASSERT_NE(box, nullptr);
      ASSERT_NE(find_widget(w, "dlg-fetch-manifest"), nullptr);
      bool busy_shown = false;
      // A label can exist in the box without being shown, so the text counts only on a visible
      // one.
      for (auto* l : box->findChildren<TextLabel*>()) {
        busy_shown |= l->isVisibleTo(box) && l->text() == (en ? "Fetching remote manifest..." : "正在拉取远端版本清单…");
      }
      EXPECT_TRUE(busy_shown);
      h.picture(name + "-fetching");
      release->store(true);

      ASSERT_TRUE(h.wait_until([&] { return !h.app->engine.busy; }));
      ASSERT_TRUE(h.app->engine.manifest);
      // Nothing has been clicked yet: the channel and its latest version are chosen by the time
      // the fetch has ended.
      EXPECT_EQ(h.app->download_channel, "stable");
      EXPECT_EQ(h.app->download_version, "0.14.0");
      EXPECT_EQ(label_of(find_widget(w, "dlg-ch-select")), "stable");
      EXPECT_EQ(label_of(find_widget(w, "dlg-ver-select")), "0.14.0");
      EXPECT_EQ(find_widget(w, "dlg-ch-select")->width(), 388);
      ASSERT_NE(find_widget(w, "dlg-plat-4"), nullptr);
      // Platforms come in text order, which puts windows-amd64 last of the five, after
      // web-universal.
      EXPECT_EQ(label_of(find_widget(w, "dlg-plat-4")), "windows-amd64");
      EXPECT_EQ(find_widget(w, "dlg-plat-4")->property("variant").toString(), "secondary");
      // Five platforms wrap onto a second line, 6 px apart, each toggle as wide as its text.
      std::set<int> lines;
      // A toggle has to end at least 16 px before the right edge of the box. Its top position goes
      // into the set, which therefore ends up with one value per line of toggles.
      for (int i = 0; i < 5; ++i) {
        QWidget* toggle = find_widget(w, "dlg-plat-" + std::to_string(i));
        ASSERT_NE(toggle, nullptr) << i;
        EXPECT_GE(toggle->width(), toggle->sizeHint().width()) << i;
        EXPECT_LE(toggle->mapTo(box, QPoint(toggle->width(), 0)).x(), box->width() - 16) << i;
        lines.insert(toggle->mapTo(box, QPoint(0, 0)).y());
      }
      EXPECT_EQ(lines.size(), 2u);
      if (lines.size() == 2u) {
        EXPECT_EQ(*lines.rbegin() - *lines.begin(), find_widget(w, "dlg-plat-0")->height() + 6);
      }

      click(w, "dlg-ver-select", h);
      EXPECT_EQ(h.app->open_popup, popup::download_version);
      // Index 11 is the twelfth row. With fourteen versions there would be an index 12 as well if
      // the list were not capped.
      EXPECT_NE(find_widget(w, "dlg-ver-opt-11"), nullptr);
      EXPECT_EQ(find_widget(w, "dlg-ver-opt-12"), nullptr) << "twelve rows at most";
      EXPECT_EQ(label_of(find_widget(w, "dlg-ver-opt-0")), "0.14.0 (2025-01-14) · latest");
      EXPECT_EQ(label_of(find_widget(w, "dlg-ver-opt-1")), "0.13.0 (2025-01-13)");
      test::finish_popups(w);
      h.picture(name + "-versions");
      click(w, "dlg-ver-opt-1", h);
      EXPECT_EQ(h.app->download_version, "0.13.0");

      click(w, "dlg-plat-4", h);
      EXPECT_TRUE(h.app->download_platforms.contains("windows-amd64"));
      EXPECT_EQ(label_of(find_widget(w, "dlg-plat-4")), "✓ windows-amd64");
      EXPECT_EQ(find_widget(w, "dlg-plat-4")->property("variant").toString(), "primary");
      h.picture(name);

      click(w, "dlg-ch-select", h);
      // Option 0 is beta, since the channels are listed in text order. Its latest version replaces
      // the chosen one, and its empty asset list takes the platform toggles away.
      click(w, "dlg-ch-opt-0", h);
      EXPECT_EQ(h.app->download_channel, "beta");
      EXPECT_EQ(h.app->download_version, "1.0.0-rc");
      EXPECT_EQ(find_widget(w, "dlg-plat-0"), nullptr) << "no assets, no platform section";

      // Download without a project: the dialog closes first, then the warning.
      click(w, "dlg-dl-submit", h);
      EXPECT_EQ(h.app->open_dialog, DialogKind::none);
      EXPECT_EQ(h.window->dialogs()->download(), nullptr);
      EXPECT_EQ(h.app->status_text, "Open a project first.");
      EXPECT_EQ(h.app->download_version, "1.0.0-rc") << "the choices stay";
      // One request covers the whole session: changing channel or version works on the manifest
      // already loaded.
      EXPECT_EQ(server.request_count("/releases/kivo-engine/stable-channel/2025/versions.json"), 1u);
    }
  }
}


// Answers 404 in place of a manifest. The engine must stop being busy, the box must go back to its
// prompt and the app must report an error, after which the button has to start a second request.
TEST(DownloadDialogView, FailedFetchEndsTheBusyTextAndRefreshFetchesAgain) {
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::LoopbackHttpServer server;
  server.serve_bytes("/versions.json", "not found", 404);
  WindowHarness h(R"({"locale": "enUs"})");
  h.start();
  h.app->engine.config.cdn_url = server.url("/versions.json");
  QWidget* w = h.window.get();
  h.app->on_open_download_dialog_click();
  h.settle();
  ASSERT_TRUE(h.wait_until([&] { return !h.app->engine.busy; }));
  EXPECT_FALSE(h.app->engine.manifest);
  ASSERT_NE(h.window->dialogs()->download(), nullptr);
  auto* box = find_widget(w, "modal-box-3", 3);
  bool prompt = false;
  for (auto* l : box->findChildren<TextLabel*>())
    prompt |= l->isVisibleTo(box) && l->text() == "Load remote manifest to select version and platforms.";
  EXPECT_TRUE(prompt);
  EXPECT_TRUE(h.app->status_is_error);
  click(w, "dlg-fetch-manifest", h);
  // Waits for the second request and the idle state together, so the test does not end while that
  // fetch is still running.
  ASSERT_TRUE(h.wait_until([&] { return server.request_count("/versions.json") == 2 && !h.app->engine.busy; }));
  EXPECT_EQ(server.request_count("/versions.json"), 2u);
}

// Opens the Android dialog, closes it and opens the engine dialog, so the entry seen at the end
// belongs to a new frame and not to the one that was closed.
TEST(ConfigDialogViews, ReopeningPlaysTheEntryAgain) {
  WindowHarness h;
  h.start();
  h.app->open_project(h.make_project("game"));
  on_configure_android_click(*h.app);
  h.settle();
  h.app->on_close_dialog_click();
  h.settle();
  EXPECT_EQ(h.window->dialogs()->android_config(), nullptr);
  on_configure_engine_click(*h.app);
  h.settle();
  auto* dialog = h.window->dialogs()->engine_config();
  ASSERT_NE(dialog, nullptr);
  // Playing, or already played to its end on a machine slow enough for the settling to outlast it.
  auto* entry = dialog->frame()->panel_animation();
  EXPECT_TRUE(entry->state() == QAbstractAnimation::Running || entry->currentTime() == entry->totalDuration())
      << "state " << entry->state() << " at " << entry->currentTime() << " ms";
  EXPECT_EQ(kivo::test::find_widget(h.window.get(), "cfg-modal-box-12", 12), nullptr) << "the Android frame is gone";
}

}  // namespace
}  // namespace kivo::gui
