/*
 * Checks how the packaging page turns its state into pack options, how its popups behave, and how
 * a build and its output folder are reported. The option tests work on the app's state directly,
 * with no build. The build test swaps the fake's `pack` function between runs to get first a
 * success and then a failure, and follows the banner through both. The folder test uses the
 * harness's launcher, which records what it was asked to open.
 */
#include <gtest/gtest.h>

#include "app/actions/actions_fixture.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;

using test::ActionsFixture;
using Lines = std::vector<std::string>;

TEST(PackActions, OptionsFromThePageState) {
  struct Case {
    PackTarget target;
    bool compress;
    bool video;
    std::string password;
    std::optional<std::string> want_target;
    std::optional<std::string> want_format;
    bool want_framework;
    bool want_compress;
    bool want_video;
  };
  // Options that a target does not support are dropped even when the page has them on: web loses
  // the video decoder, Android loses compression, and the framework loses both and has no target
  // platform. The password with spaces around it must come through untrimmed, and the framework
  // case shows that a password is kept there too.
  const Case cases[] = {
      {PackTarget::desktop, true, true, "", "linux-aarch64", std::nullopt, false, true, true},
      {PackTarget::desktop, false, false, " s3cret ", "linux-aarch64", std::nullopt, false, false, false},
      {PackTarget::web, true, true, "", "web-universal", std::nullopt, false, true, false},
      {PackTarget::android, true, true, "pw", "android-aarch64", "release-aab", false, false, true},
      {PackTarget::android, true, false, "", "android-aarch64", "release-aab", false, false, false},
      {PackTarget::framework, true, true, "pw", std::nullopt, std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.target));
    ActionsFixture f;
    f.app().on_pack_target_card_click(c.target);
    // Platform and format are set in every case, so their absence from the web and framework
    // options shows that they were left out on purpose.
    f.app().pack_desktop_platform = "linux-aarch64";
    f.app().pack_android_format = "release-aab";
    f.app().pack_compress = c.compress;
    f.app().pack_video_decoder = c.video;
    f.app().signing_password_input->set_text_from_string(c.password);
    PackOptions o = f.app().pack_options();
    EXPECT_EQ(o.target, c.want_target);
    EXPECT_EQ(o.android_format, c.want_format);
    EXPECT_EQ(o.framework, c.want_framework);
    EXPECT_EQ(o.compress, c.want_compress);
    EXPECT_EQ(o.video_decoder, c.want_video);
    EXPECT_FALSE(o.output);
    // An empty field means no password at all, not a password of zero length.
    EXPECT_EQ(o.signing_password, c.password.empty() ? std::nullopt : std::optional(c.password));
  }
}

TEST(PackActions, OptionHandlersAndPopups) {
  ActionsFixture f;
  f.app().on_pack_platform_select_toggle();
  EXPECT_EQ(f.app().open_popup, popup::desktop_platform);
  f.app().on_pack_platform_select_toggle();
  EXPECT_EQ(f.app().open_popup, popup::none);
  f.app().on_pack_platform_select_toggle();
  // Opening a second popup replaces the first, since a single `open_popup` value holds whichever
  // is open.
  f.app().on_pack_android_format_select_toggle();
  EXPECT_EQ(f.app().open_popup, popup::android_format);
  f.app().on_pack_android_format_option_click("release-apk");
  EXPECT_EQ(f.app().pack_android_format, "release-apk");
  EXPECT_EQ(f.app().open_popup, popup::none);
  f.app().on_pack_platform_select_toggle();
  bool compress = f.app().pack_compress;
  f.app().on_pack_compress_toggle();
  f.app().on_pack_video_decoder_toggle();
  EXPECT_EQ(f.app().pack_compress, !compress);
  // Also shows that the video decoder is off by default, as one toggle turns it on.
  EXPECT_TRUE(f.app().pack_video_decoder);
  EXPECT_EQ(f.app().open_popup, popup::desktop_platform);  // toggles leave the popup open
  f.app().on_pack_desktop_platform_option_click("windows-amd64");
  EXPECT_EQ(f.app().pack_desktop_platform, "windows-amd64");
  EXPECT_EQ(f.app().open_popup, popup::none);
  f.app().on_pack_platform_select_toggle();
  // A change of target closes the popup, which may belong to an option the new target doesn't
  // have.
  f.app().on_pack_target_card_click(PackTarget::web);
  EXPECT_EQ(f.app().open_popup, popup::none);
}

TEST(PackActions, BuildSetsAndClearsTheBanner) {
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().on_start_pack_click();
  EXPECT_EQ(f.log_from(lines), Lines{"warn: Open a project first."});
  auto dir = f.open_project();
  // The fake merely returns this path and no folder is created, so the banner depends on the
  // result and not on the disk.
  const fs::path out = dir / ".kivo" / "release" / "linux-amd64-1";
  f.fake->pack = [&](const PackOptions&, const fs::path& project, const TaskContext&) -> Result<fs::path> {
    EXPECT_EQ(project, dir);
    return out;
  };
  f.app().on_start_pack_click();
  EXPECT_EQ(f.app().active_task_label, "Packaging project...");
  f.until([&] { return !f.app().active_task_id(); });
  EXPECT_EQ(f.app().last_pack_output, out.string());
  EXPECT_EQ(f.h.log().back(), "success: Packaging complete: " + out.string());

  f.fake->pack = [](const PackOptions&, const fs::path&, const TaskContext&) -> Result<fs::path> {
    return fail("Engine version 1.2.0 has no linux-amd64 build.");
  };
  // The banner of the successful build is still set at this point. Clearing it at the start keeps
  // an old path from showing during a build that then fails.
  f.app().on_start_pack_click();
  EXPECT_FALSE(f.app().last_pack_output);  // cleared at the start
  f.until([&] { return !f.app().active_task_id(); });
  EXPECT_FALSE(f.app().last_pack_output);
  EXPECT_EQ(f.h.log().back(), "error: Engine version 1.2.0 has no linux-amd64 build.");

  // Set by hand because the failed build left no banner to dismiss.
  f.app().last_pack_output = out.string();
  f.app().on_dismiss_pack_banner_click();
  EXPECT_FALSE(f.app().last_pack_output);
}

TEST(PackActions, OutputFolders) {
  ActionsFixture f;
  auto dir = f.open_project();
  auto lines = f.log_size();
  const fs::path release = dir / ".kivo" / "release";
  // The folder does not exist yet, so this ends in a warning and the launcher is not asked.
  f.app().on_open_output_folder_click(release);
  fs::create_directories(release);
  f.app().on_open_output_folder_click(release);
  // The folder now exists, so this failure comes from the launcher, and its reason is appended to
  // the logged line.
  f.h.launcher.result = fail("xdg-open: not found");
  f.app().on_open_output_folder_click(release);
  EXPECT_EQ(f.log_from(lines),
            (Lines{"warn: Output directory does not exist yet: " + release.string(),
                   "info: Opened output directory: " + release.string(),
                   "error: Failed to open Finder for " + release.string() + ": xdg-open: not found"}));
  // Three clicks but two entries: the failed launch was attempted and is recorded, while the click
  // on the missing folder never got that far.
  EXPECT_EQ(f.h.launcher.opened, (Lines{release.string(), release.string()}));
}

}  // namespace
}  // namespace kivo::gui
