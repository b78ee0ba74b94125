/*
 * Drives the package page inside a full window: a test picks the top tab, clicks widgets by
 * element id or writes app fields directly, and then compares rows, texts, visibility and the
 * resulting pack options. Each test builds its own WindowHarness from a small settings JSON, so
 * nothing chosen in one test reaches the next. Page changes are read after settle(), and a direct
 * write to a field such as pack_target is followed by notify() first. The pictures are taken at
 * points where the page is fully set up.
 */
#include "gui/views/pages/package_page.hpp"

#include <gtest/gtest.h>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/theme.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/switch.hpp"
#include "pages_test_support.hpp"
#include "service/settings.hpp"
#include "support/widgets.hpp"

namespace kivo::gui::pages {
namespace {

using kivo::test::find_widget;
using test::WindowHarness;
using R = PackRow;

// Goes through the tab handler instead of building a page, so the result is the view the window
// itself hosts. It is null if no PackageView exists after settling, and the window keeps
// ownership, so the pointer is good only while the harness lives.
PackageView* open_package(WindowHarness& h) {
  h.app->on_top_tab_click(ActivePage::package);
  h.settle();
  return h.window->findChild<PackageView*>();
}

TEST(PackagePage, RowsPerTargetAndPasswordOnlyForReleaseFormats) {
  WindowHarness h(R"({"locale": "enUs"})");
  h.start();
  QWidget* w = h.window.get();
  PackageView* page = open_package(h);
  ASSERT_NE(page, nullptr);
  // Vector equality checks the order of the rows as well as their presence. No card has been
  // clicked yet, so this is also the check that Desktop is the starting target.
  EXPECT_EQ(page->shown_rows(), (std::vector<PackRow>{R::platform, R::zip_archive, R::video_decoder, R::output_directory}));
  EXPECT_TRUE(find_widget(w, "pack-grp-desktop")->property("selected").toBool());
  EXPECT_FALSE(visible(w, "pack-open-release-dir")) << "no project, no release folder";
  EXPECT_EQ(texts_in(page).count("kivo.json · android"), 0u) << "hidden for Desktop";

  click(w, "pack-grp-web");
  h.settle();
  EXPECT_EQ(page->shown_rows(), (std::vector<PackRow>{R::zip_archive, R::output_directory}));
  click(w, "pack-grp-framework");
  h.settle();
  EXPECT_EQ(page->shown_rows(), (std::vector<PackRow>{R::output_format, R::output_directory}));
  EXPECT_EQ(texts_in(page).count("ZIP"), 1u);

  click(w, "pack-grp-android");
  h.settle();
  // The initial Android format needs no password, so signing_password is absent until a release
  // format is picked below.
  EXPECT_EQ(page->shown_rows(),
            (std::vector<PackRow>{R::format, R::android_configuration, R::video_decoder, R::output_directory}));
  EXPECT_EQ(texts_in(page).count("kivo.json · android"), 1u);
  // The list has to be open before its items can be clicked, and they are looked up under the
  // popup panel rather than under the window.
  QTest::mouseClick(page->format_select()->trigger(), Qt::LeftButton);
  h.settle();
  ASSERT_TRUE(page->format_select()->is_open());
  QWidget* panel = page->format_select()->popup_panel();
  EXPECT_EQ(label_of(panel, "pack-and-fmt-1"), "Release APK");
  click(panel, "pack-and-fmt-1");
  h.settle();
  EXPECT_FALSE(page->format_select()->is_open());
  EXPECT_EQ(h.app->pack_android_format, "release-apk");
  // Picking a release format inserts the password row directly after the format row and leaves the
  // others in their order.
  EXPECT_EQ(page->shown_rows(), (std::vector<PackRow>{R::format, R::signing_password, R::android_configuration,
                                                      R::video_decoder, R::output_directory}));
  EXPECT_EQ(h.app->signing_password_input->placeholder(), "Release signing password");
  h.app->signing_password_input->set_text_from_string("s3cret");
  // Six characters were set, so six bullets are expected: display_text() masks the content one for
  // one.
  EXPECT_EQ(h.app->signing_password_input->display_text(), "••••••");
  h.picture("page-package-android-enUs");

  // A password typed for a release format is still sent for Desktop.
  click(w, "pack-grp-desktop");
  h.settle();
  EXPECT_EQ(h.app->pack_options().signing_password, "s3cret");
  // For Desktop the target option is the chosen platform key, not the word for the card.
  EXPECT_EQ(h.app->pack_options().target, h.app->pack_desktop_platform);
}

TEST(PackagePage, PlatformSelectSwitchesAndOptions) {
  WindowHarness h(R"({"locale": "zhCn"})");
  h.start();
  QWidget* w = h.window.get();
  PackageView* page = open_package(h);
  QTest::mouseClick(page->platform_select()->trigger(), Qt::LeftButton);
  h.settle();
  ASSERT_TRUE(page->platform_select()->is_open());
  QWidget* panel = page->platform_select()->popup_panel();
  EXPECT_EQ(label_of(panel, "pack-desk-plat-4"), "macOS Apple Silicon");
  // Moves the entry animation on, so the picture does not catch the list half shown.
  finish_popup(panel);
  h.picture("page-package-platform-zhCn");
  click(panel, "pack-desk-plat-4");
  h.settle();
  // The app stores the platform key while the trigger shows its readable name, so both sides of
  // the mapping are checked.
  EXPECT_EQ(h.app->pack_desktop_platform, "macos-aarch64");
  EXPECT_EQ(texts_in(page->platform_select()).count("macOS Apple Silicon"), 1u);
  // The trigger twice opens and closes; a target card closes an open list.
  QTest::mouseClick(page->platform_select()->trigger(), Qt::LeftButton);
  h.settle();
  QTest::mouseClick(page->platform_select()->trigger(), Qt::LeftButton);
  h.settle();
  EXPECT_FALSE(page->platform_select()->is_open());
  QTest::mouseClick(page->platform_select()->trigger(), Qt::LeftButton);
  h.settle();
  EXPECT_TRUE(page->platform_select()->is_open());
  click(w, "pack-grp-desktop");
  h.settle();
  EXPECT_FALSE(page->platform_select()->is_open());

  // A key without a known label is shown as it stands, so a stored platform the list does not
  // offer still appears on the trigger.
  h.app->pack_desktop_platform = "plan9-mips";
  h.app->notify();
  h.settle();
  EXPECT_EQ(texts_in(page->platform_select()).count("plan9-mips"), 1u);

  // The cast gives null both for a missing widget and for one of another type, so the assertion
  // covers the two cases.
  auto* compress = qobject_cast<Switch*>(find_widget(w, "toggle-compress"));
  ASSERT_NE(compress, nullptr);
  EXPECT_TRUE(compress->is_checked());
  // One click flips a switch: compress goes from on to off, and video ends up on.
  click(w, "toggle-compress");
  click(w, "toggle-video");
  h.settle();
  EXPECT_FALSE(compress->is_checked());
  EXPECT_TRUE(qobject_cast<Switch*>(find_widget(w, "toggle-video"))->is_checked());
  // Read from the app and not from the switches, which proves that the clicks changed the options
  // a pack would use.
  const PackOptions options = h.app->pack_options();
  EXPECT_FALSE(options.compress);
  EXPECT_TRUE(options.video_decoder);
  EXPECT_EQ(label_of(w, "btn-start-pack"), "开始打包");
  click(w, "btn-start-pack");
  h.settle();
  // Without a project the start button only leaves a message, and that message is English even
  // under the Chinese locale.
  EXPECT_EQ(h.app->status_text, "Open a project first.");
}

TEST(PackagePage, BannerAndReleaseFolder) {
  WindowHarness h(R"({"locale": "enUs"})");
  auto project = h.make_project("game", R"({"windowTitle": "Game"})");
  // Written before the project is opened, because the application id in it is expected as the
  // subtitle of the Android configuration row.
  h.root.write("game/kivo.json", R"({"android": {"applicationId": "com.example.game"}})");
  h.start();
  QWidget* w = h.window.get();
  h.app->open_project(project);
  PackageView* page = open_package(h);
  // An open project is not enough: the button stays hidden until .kivo/release exists on disk,
  // which the next step creates.
  EXPECT_FALSE(visible(w, "pack-open-release-dir"));
  EXPECT_FALSE(visible(w, "pack-open-last-output"));
  std::filesystem::create_directories(project / ".kivo" / "release");
  // Setting the path by hand stands for a finished pack, so the banner can be tested without
  // running one.
  h.app->last_pack_output = (project / ".kivo" / "release").string();
  h.app->pack_target = PackTarget::android;
  h.app->notify();
  h.settle();
  EXPECT_TRUE(visible(w, "pack-open-release-dir"));
  EXPECT_TRUE(visible(w, "pack-open-last-output"));
  auto texts = texts_in(page);
  EXPECT_EQ(texts.count("Packaging Complete"), 1u);
  EXPECT_EQ(texts.count(*h.app->last_pack_output), 1u);
  EXPECT_EQ(texts.count("com.example.game"), 1u);
  h.picture("page-package-banner-enUs");
  click(w, "pack-open-release-dir");
  click(w, "pack-open-last-output");
  // The harness launcher records what would be opened; one entry is expected for each of the two
  // buttons.
  EXPECT_EQ(h.launcher.opened.size(), 2u);
  click(w, "pack-open-android-cfg");
  h.settle();
  EXPECT_EQ(h.app->open_dialog, DialogKind::android_config);
  // The dialog is closed first so that the banner click lands on a page with nothing above it.
  h.app->on_close_dialog_click();
  h.settle();
  click(w, "pack-dismiss-banner");
  h.settle();
  EXPECT_FALSE(visible(w, "pack-open-last-output"));
  // Dismissing empties the stored path and does not merely hide the banner, so a later refresh
  // cannot bring it back.
  EXPECT_FALSE(h.app->last_pack_output);
}

// Takes four pictures, two themes by two locales, and has no expectations of its own.
TEST(PackagePage, PicturesInChineseAndDark) {
  for (const char* theme : {"light", "oneDark"}) {
    for (const char* locale : {"zhCn", "enUs"}) {
      WindowHarness h(std::string(R"({"locale": ")") + locale + R"(", "theme": ")" + theme + "\"}");
      // Set before start(), so the window is built with the theme named in the settings.
      set_current_theme(Theme::from_setting(load_global_config().theme, Appearance::light));
      auto project = h.make_project("game");
      std::filesystem::create_directories(project / ".kivo" / "release");
      h.start();
      h.app->open_project(project);
      open_package(h);
      h.app->last_pack_output = (project / ".kivo" / "release").string();
      h.app->pack_target = PackTarget::android;
      // A release format makes the password row part of the picture, next to the banner and the
      // release folder button.
      h.app->pack_android_format = "release-aab";
      h.app->notify();
      h.settle();
      h.picture(std::string("page-package-") + theme + "-" + locale);
    }
  }
}

}  // namespace
}  // namespace kivo::gui::pages
