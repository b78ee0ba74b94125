/*
 * Drives the Android settings dialog through its action functions, without widgets, and checks the
 * resulting kivo.json text. Opening loads the file into the dialog state, the tests edit that
 * state as a user would, and Save parses the numbers, validates the fields and merges the result
 * into the file. A successful save closes the dialog; a failed one keeps it open with the error in
 * its state and leaves the file as it was.
 */
#include "gui/app/dialogs/android_config_actions.hpp"

#include <gtest/gtest.h>

#include "gui/dialogs/dialog_fixtures.hpp"
#include "gui/dialogs/mounted_folder.hpp"
#include "gui/support/app_harness.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;
using test::file_bytes;
using test::last_log;
namespace fs = std::filesystem;

class AndroidDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &h.start();
    dir = h.make_project("game");
  }
  // Without an argument no file is written, so a kivo.json left by an earlier call stays in use.
  void open(std::optional<std::string> kivo_json = std::nullopt) {
    if (kivo_json) h.root.write("game/kivo.json", *kivo_json);
    app->open_project(dir);
    on_configure_android_click(*app);
  }
  // Gives nullopt when no file exists, which is how tests see that nothing was written.
  std::optional<std::string> kivo() const { return file_bytes(dir / "kivo.json"); }
  AndroidConfigDialogState& s() { return app->android_dialog; }

  AppHarness h;
  DevtoolApp* app = nullptr;
  fs::path dir;
};

TEST_F(AndroidDialog, DefaultsWithoutKivoJsonSaveAnEmptySection) {
  open();
  ASSERT_EQ(app->open_dialog, DialogKind::android_config);
  EXPECT_EQ(s().app_name->content(), "My Visual Novel");
  EXPECT_EQ(s().application_id->content(), "com.example.game");
  EXPECT_EQ(s().version_name->content(), "1.0.0");
  EXPECT_EQ(s().version_code->content(), "1");
  EXPECT_EQ(s().orientation, "landscape");
  EXPECT_EQ(s().icon_background->content(), "#ffffff");
  EXPECT_EQ(s().foreground_padding->content(), "0.18");
  EXPECT_FALSE(s().advanced_open);
  // Typed so that a password is present during Save; the expected file below has no trace of it.
  app->signing_password_input->set_text_from_string("hunter2-secret");
  on_android_config_save(*app);
  EXPECT_EQ(app->open_dialog, DialogKind::none);
  // Values equal to the defaults are not written, so only the empty section remains.
  EXPECT_EQ(kivo(), "{\n  \"android\": {}\n}\n");
  EXPECT_EQ(last_log(h), "success: Android configuration (kivo.json) saved.");
}

struct NumberCase {
  std::string version_code;
  std::string padding;
  std::string error;  // empty: saved
  std::string written_code;
};

TEST_F(AndroidDialog, VersionCodeAndPaddingInputs) {
  // Two checks reject a code. Parsing accepts unsigned 32-bit text, so 4294967296 fails there with
  // the versionCode message, while 0 and 4294967295 parse and then fail the range check, whose
  // message says version code. The last row shows that the code is parsed before the padding.
  const std::vector<NumberCase> cases = {
      {"+7", "0.18", "", "7"},
      {" 12 ", "0.25", "", "12"},
      {"2147483647", "0", "", "2147483647"},
      {"-1", "0.18", "Android versionCode must be a positive integer.", ""},
      {"1.5", "0.18", "Android versionCode must be a positive integer.", ""},
      {"4294967296", "0.18", "Android versionCode must be a positive integer.", ""},
      {"", "0.18", "Android versionCode must be a positive integer.", ""},
      {"0", "0.18", "Android version code must be a positive integer.", ""},
      // Codes the signed range cannot hold would be written but never read back.
      {"3000000000", "0.18", "Android version code must be a positive 32-bit integer.", ""},
      {"4294967295", "0.18", "Android version code must be a positive 32-bit integer.", ""},
      {"2", "abc", "Foreground padding must be a number (0.0 to 0.5).", ""},
      {"2", "", "Foreground padding must be a number (0.0 to 0.5).", ""},
      // A padding that is not finite would be written as null.
      {"2", "inf", "Foreground padding must be a number (0.0 to 0.5).", ""},
      {"2", "NaN", "Foreground padding must be a number (0.0 to 0.5).", ""},
      {"2", "-infinity", "Foreground padding must be a number (0.0 to 0.5).", ""},
      {"x", "abc", "Android versionCode must be a positive integer.", ""},
  };
  const std::string original = "{\n  \"android\": {\"versionCode\": 3}\n}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_code + " / " + c.padding);
    // Earlier rows may have saved, so each row starts from the same file.
    h.root.write("game/kivo.json", original);
    open();
    s().version_code->set_text_from_string(c.version_code);
    // The padding is stored in the icon object, which is written only with a source.
    s().icon_source->set_text_from_string("icon.png");
    s().foreground_padding->set_text_from_string(c.padding);
    on_android_config_save(*app);
    if (c.error.empty()) {
      EXPECT_EQ(app->open_dialog, DialogKind::none);
      auto text = kivo().value_or("");
      // The comma is there because the icon member follows, and it also stops 7 from matching a
      // longer number such as 70.
      EXPECT_NE(text.find("\"versionCode\": " + c.written_code + ",\n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(app->open_dialog, DialogKind::android_config);
      EXPECT_EQ(s().error, c.error);
      EXPECT_EQ(last_log(h), "error: " + c.error);
      EXPECT_EQ(kivo(), original);
      EXPECT_EQ(s().version_code->content(), c.version_code) << "inputs stay as typed";
    }
  }
}

TEST_F(AndroidDialog, ValidationOrderFirstFailureWins) {
  struct Case {
    std::function<void(AndroidConfigDialogState&)> edit;
    std::string error;
  };
  // Rows that break several fields show the order: with code, ID and app name all bad the code is
  // reported, with ID and app name bad the ID is, and with app name and version name bad the app
  // name is.
  const std::vector<Case> cases = {
      {[](auto& d) {
         d.application_id->set_text_from_string(" com.example.game");
         d.app_name->set_text_from_string(" ");
         d.version_code->set_text_from_string("x");
       },
       "Android versionCode must be a positive integer."},
      {[](auto& d) {
         d.application_id->set_text_from_string(" com.example.game");
         d.app_name->set_text_from_string(" ");
       },
       "Invalid Android application ID."},
      {[](auto& d) {
         d.application_id->set_text_from_string("game");
       },
       "Invalid Android application ID."},
      {[](auto& d) {
         d.app_name->set_text_from_string("  ");
         d.version_name->set_text_from_string("");
       },
       "Android app name is required."},
      {[](auto& d) { d.version_name->set_text_from_string("1.0\n"); }, "Invalid Android version name."},
      {[](auto& d) { d.orientation = "upside-down"; }, "Android orientation must be landscape, portrait, or sensor."},
      {[](auto& d) { d.icon_background->set_text_from_string(""); },
       "Android icon background color must use #RRGGBB format."},
      {[](auto& d) { d.icon_source->set_text_from_string("/abs/icon.png"); },
       "Android icon source must be relative to the project directory."},
      {[](auto& d) { d.keystore_path->set_text_from_string("/abs/release.keystore"); },
       "Android keystore path must be relative to the project directory."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Opening again reloads the defaults, so edits of one row do not reach the next.
    open();
    cases[i].edit(s());
    on_android_config_save(*app);
    EXPECT_EQ(s().error, cases[i].error);
    EXPECT_EQ(app->open_dialog, DialogKind::android_config);
    EXPECT_FALSE(kivo()) << "nothing is written";
  }
}

TEST_F(AndroidDialog, WritesUnlessDefaultIconAndSigningReplacedOrRemoved) {
  open(R"({"name": "g", "android": {"appName": "My Visual Novel", "extra": 1,
           "icon": {"source": "old.png", "more": true}, "signing": {"keystorePath": "k", "keyAlias": "a", "x": 1}},
           "engine": {"channel": "stable"}})");
  ASSERT_EQ(app->open_dialog, DialogKind::android_config);
  EXPECT_FALSE(s().advanced_open) << "hidden after every opening, even with an icon";
  EXPECT_EQ(s().icon_source->content(), "old.png");
  EXPECT_EQ(s().keystore_path->content(), "k");
  s().application_id->set_text_from_string(" org.example.vn ");
  s().application_id->set_text_from_string("org.example.vn");
  s().icon_source->set_text_from_string(" icons/app.png ");
  s().icon_background->set_text_from_string("#12ABef");
  s().foreground_padding->set_text_from_string("0.2");
  // An emptied path with a key alias still set keeps the signing object, with an empty
  // keystorePath.
  s().keystore_path->set_text_from_string("");
  s().key_alias->set_text_from_string(" rel ");
  app->signing_password_input->set_text_from_string("hunter2-secret");
  on_android_config_save(*app);
  ASSERT_EQ(app->open_dialog, DialogKind::none) << s().error.value_or("");
  // Members the dialog does not know survive in android itself (extra), but icon and signing are
  // rebuilt whole, so more and x are lost. appName keeps its place although it equals the default,
  // and applicationId is new, so it goes last.
  EXPECT_EQ(kivo(),
            "{\n  \"name\": \"g\",\n  \"android\": {\n    \"appName\": \"My Visual Novel\",\n    \"extra\": 1,\n"
            "    \"icon\": {\n      \"source\": \"icons/app.png\",\n      \"background\": {\n"
            "        \"color\": \"#12ABef\"\n      },\n      \"foregroundPadding\": 0.2\n    },\n"
            "    \"signing\": {\n      \"keystorePath\": \"\",\n      \"keyAlias\": \"rel\"\n    },\n"
            "    \"applicationId\": \"org.example.vn\"\n  },\n  \"engine\": {\n    \"channel\": \"stable\"\n  }\n}\n");
  EXPECT_EQ(kivo()->find("hunter2"), std::string::npos) << "the signing password is never written";
  // Save also refreshes the loaded project, not just the file.
  ASSERT_TRUE(app->project.info && app->project.info->settings);
  EXPECT_EQ(app->project.info->settings->android_application_id, "org.example.vn");

  // Clearing both removes the objects; the last member moves into the freed place.
  on_configure_android_click(*app);
  // Spaces alone count as no source. The keystore path was saved empty, so clearing the alias
  // leaves signing with nothing to hold.
  s().icon_source->set_text_from_string("  ");
  s().key_alias->set_text_from_string("");
  s().orientation = "sensor";
  on_android_config_save(*app);
  // With orientation appended, the members are appName, extra, icon, signing, applicationId,
  // orientation. Dropping icon moves orientation into its place, and dropping signing then moves
  // applicationId in behind it.
  EXPECT_EQ(kivo(),
            "{\n  \"name\": \"g\",\n  \"android\": {\n    \"appName\": \"My Visual Novel\",\n    \"extra\": 1,\n"
            "    \"orientation\": \"sensor\",\n    \"applicationId\": \"org.example.vn\"\n  },\n"
            "  \"engine\": {\n    \"channel\": \"stable\"\n  }\n}\n");
}

TEST_F(AndroidDialog, BrokenFilesRefuseToOpenAndFailToSave) {
  open("{\"android\": ");
  EXPECT_EQ(app->open_dialog, DialogKind::none);
  EXPECT_EQ(last_log(h).rfind("error: ", 0), 0u);
  EXPECT_NE(last_log(h).find("kivo.json"), std::string::npos) << last_log(h);

  // Here the JSON is valid, but the code exceeds 2147483647, so the load itself refuses it.
  open(R"({"android": {"versionCode": 3000000000}})");
  EXPECT_EQ(app->open_dialog, DialogKind::none);
  EXPECT_NE(last_log(h).find("Android version code must be a positive 32-bit integer."), std::string::npos);

  // Broken after the opening: Save shows the parse error and keeps the dialog.
  open("{}");
  ASSERT_EQ(app->open_dialog, DialogKind::android_config);
  // Valid JSON with the wrong root gets its own message; the lone brace further down is a parse
  // error.
  h.root.write("game/kivo.json", "[1]");
  on_android_config_save(*app);
  EXPECT_EQ(s().error, "kivo.json root must be a JSON object.");
  h.root.write("game/kivo.json", "{");
  on_android_config_save(*app);
  ASSERT_TRUE(s().error);
  EXPECT_EQ(s().error->rfind("Failed to parse kivo.json.: ", 0), 0u) << *s().error;
  EXPECT_EQ(kivo(), "{");
}

TEST_F(AndroidDialog, OrientationSelectAndDisclosure) {
  open(R"({"android": {"orientation": "diagonal"}})");
  // Loading keeps an unknown orientation as it is; the check for known values comes at Save.
  EXPECT_EQ(s().orientation, "diagonal");
  on_orientation_select_toggle(*app);
  EXPECT_EQ(app->open_popup, popup::android_orientation);
  on_android_orientation_option_click(*app, "portrait");
  EXPECT_EQ(app->open_popup, popup::none);
  EXPECT_EQ(s().orientation, "portrait");
  on_android_advanced_toggle(*app);
  EXPECT_TRUE(s().advanced_open);
  on_configure_android_click(*app);
  EXPECT_FALSE(s().advanced_open);
  EXPECT_EQ(s().orientation, "diagonal") << "the next opening reloads the file";
}

TEST_F(AndroidDialog, FailedWritesKeepTheFile) {
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "full disk" : "read-only folder");
    const fs::path folder = h.root.path() / (full_disk ? "full" : "ro");
    // A small file system of its own lets the test run out of space or lose write access without
    // touching the rest of the disk.
    test::MountedFolder mount(folder, "256k");
    // Skipping returns from the whole test, so a remaining pass is not run either.
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << mount.error();
    const std::string original = "{\"android\": {\"appName\": \"Kept\"}, \"other\": 1}\n";
    h.root.write(folder.filename() / "index.json", "{}");
    h.root.write(folder.filename() / "kivo.json", original);
    // Both files must be in place before the disk is filled or made read-only.
    if (full_disk) {
      mount.fill();
    } else {
      ASSERT_TRUE(mount.make_read_only());
    }
    app->open_project(folder);
    on_configure_android_click(*app);
    s().app_name->set_text_from_string("Changed");
    on_android_config_save(*app);
    EXPECT_EQ(app->open_dialog, DialogKind::android_config);
    ASSERT_TRUE(s().error);
    EXPECT_NE(s().error->find(full_disk ? "No space left on device" : "Read-only file system"), std::string::npos)
        << *s().error;
    // The old text must survive in full, so a failed save may not truncate the file first.
    EXPECT_EQ(file_bytes(folder / "kivo.json"), original);
  }
}

}  // namespace
}  // namespace kivo::gui
