// Pictures of every dialog in both languages and every theme, with realistic data: five
// platforms from a loopback manifest, long paths and addresses, Chinese and English texts.

#include <gtest/gtest.h>

#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/android_config_actions.hpp"
#include "gui/app/dialogs/engine_config_actions.hpp"
#include "gui/app/dialogs/runtime_config_actions.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/element.hpp"
#include "gui/window/main_window.hpp"
#include "support/http_server.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

using test::WindowHarness;

// The manifest is served by the loopback server; the asset addresses, hashes and sizes inside it
// only fill the dialog, as the test never starts a download. The "latest" value has to name a key
// of "versions".
const char* const k_manifest = R"({"schema_version": 2, "channels": {"stable": {"latest": "1.4.2", "versions": {
  "1.4.2": {"published_at": "2025-06-01T08:00:00Z", "assets": {
    "linux-amd64": {"url": "https://cdn.example-games.com/kivo/1.4.2/linux-amd64.tar.zst", "sha256": "00", "size": 1},
    "linux-arm64": {"url": "https://cdn.example-games.com/kivo/1.4.2/linux-arm64.tar.zst", "sha256": "00", "size": 1},
    "macos-arm64": {"url": "https://cdn.example-games.com/kivo/1.4.2/macos-arm64.tar.zst", "sha256": "00", "size": 1},
    "windows-amd64": {"url": "https://cdn.example-games.com/kivo/1.4.2/windows-amd64.zip", "sha256": "00", "size": 1},
    "web-universal": {"url": "https://cdn.example-games.com/kivo/1.4.2/web.tar.zst", "sha256": "00", "size": 1}}}}}}})";

// Every entry animation at its end, so the picture shows what the user sees once it settled.
void finish_animations(QWidget* root) {
  // Jumps to the end instead of waiting. It reaches only animations that already exist below root,
  // so it must run after the dialog is built.
  for (auto* a : root->findChildren<QVariantAnimation*>()) a->setCurrentTime(a->duration());
}

// Two locales, four themes and six dialogs give 48 pictures, each with a file name made of dialog,
// locale and theme.
TEST(DialogPictures, EveryDialogInBothLanguagesAndEveryTheme) {
  // Declared outside the loops, together with the server, so that both outlive every harness that
  // sends requests.
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::LoopbackHttpServer server;
  // The path must equal the one written as cdnUrl below, or the download dialog gets no manifest.
  server.serve_bytes("/kivo/releases/stable/versions.json", k_manifest);
  struct Look {
    const char* name;
    Theme theme;
  };
  const Look looks[] = {{"light", Theme::light()},
                        {"dark", Theme::dark()},
                        {"solarized-light", Theme::solarized_light()},
                        {"one-dark", Theme::one_dark()}};
  for (const char* locale : {"zhCn", "enUs"}) {
    for (const auto& look : looks) {
      const std::string suffix = std::string(locale) + "-" + look.name;
      SCOPED_TRACE(suffix);
      WindowHarness h(std::string(R"({"locale": ")") + locale + "\"}");
      const std::string project_name = "the-chronicles-of-a-very-long-road-" + std::string(look.name);
      auto project = h.make_project(project_name, R"({"windowTitle": "长路编年史", "appName": "chronicles",
          "windowSize": "1920x1080", "stageSize": "1920x1080"})");
      // Written before open_project so that the project is read with these values. The address is
      // put together at run time because it comes from the running server.
      h.root.write(project_name + "/kivo.json",
                   R"({"engine": {"cdnUrl": ")" + server.url("/kivo/releases/stable/versions.json") +
                       R"(", "channel": "stable"}, "android": {"appName": "长路编年史", "applicationId": "com.example.chronicles"}})");
      h.start();
      // The settings JSON names only the locale, so the theme is applied by hand once the window
      // has started.
      apply_theme(look.theme);
      h.app->open_project(project);
      h.settle();
      QWidget* w = h.window.get();

      // The lambdas hold h by reference, so the table belongs inside the loop body and is rebuilt
      // for each harness.
      const struct {
        const char* name;
        std::function<void()> open;
      } dialogs[] = {
          {"settings", [&] { h.app->on_open_settings_click(); }},
          {"new-project",
           [&] {
             // The dialog is opened before its inputs are filled. The long parent path shows how
             // the field copes with text wider than itself.
             h.app->on_new_project_click();
             h.app->new_project_name_input->set_text_from_string("chronicles-2");
             h.app->new_project_parent_input->set_text_from_string("/home/author/projects/visual-novels/2025/drafts");
           }},
          {"download", [&] { h.app->on_open_download_dialog_click(); }},
          {"runtime-config", [&] { open_runtime_config_dialog(*h.app); }},
          {"engine-config",
           [&] {
             // The advanced part is opened as well, so the picture covers the taller form of the
             // dialog.
             on_configure_engine_click(*h.app);
             on_engine_config_advanced_toggle(*h.app);
           }},
          {"android-config",
           [&] {
             on_configure_android_click(*h.app);
             on_android_advanced_toggle(*h.app);
           }},
      };
      for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        d.open();
        h.app->notify();
        h.settle();
        if (std::string(d.name) == "download") {
          // The manifest arrives in the background, and settling alone does not guarantee it.
          // Without this wait the picture could show the dialog before its platforms are listed.
          ASSERT_TRUE(h.wait_until([&] { return h.app->engine.manifest.has_value(); })) << h.app->status_text;
        }
        // Makes sure a dialog is really open, since a picture of the bare page would otherwise
        // pass unnoticed.
        EXPECT_NE(h.app->open_dialog, DialogKind::none) << h.app->status_text;
        finish_animations(w);
        h.picture(std::string("dialog-") + d.name + "-" + suffix);
        // Closed before the next round, so that each dialog opens over the plain page.
        h.app->on_close_dialog_click();
        h.settle();
      }
    }
  }
  // The current theme outlives the harnesses, so it is put back to light for tests that run later
  // in the same process.
  set_current_theme(Theme::light());
}

}  // namespace
}  // namespace kivo::gui
