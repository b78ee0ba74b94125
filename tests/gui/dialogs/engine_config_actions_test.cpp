/*
 * Tests how the engine section of kivo.json is loaded into the dialog state and written back,
 * using real files and no widgets. A table of cases runs one round each of opening, editing and
 * saving, and compares the loaded state and then the exact bytes or the error. Further tests cover
 * the channel list, the state changes around opening and saving, and writes the file system
 * refuses. A refused save must leave the dialog open and the file's bytes untouched.
 */
#include "gui/app/dialogs/engine_config_actions.hpp"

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

// One round of opening, editing and saving. With `saved` set, the save must succeed and produce
// exactly those bytes; without it, `error` must appear in the dialog and the log. `name` becomes
// part of the test name, so it has to be unique and made of letters, digits or underscores.
struct EngineCase {
  std::string name;
  std::optional<std::string> kivo_json;  // none: no kivo.json
  // What the opened dialog shows.
  std::string channel;
  std::string cdn_url;
  std::string version;
  bool advanced_open;
  std::vector<std::string> options;
  // The edits before Save: the CDN URL and version texts (none keeps what was loaded).
  std::optional<std::string> new_cdn_url;
  std::optional<std::string> new_version;
  // The file after Save (none: unchanged) or the error shown.
  std::optional<std::string> saved;
  std::string error;
};

class EngineConfigDialog : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineConfigDialog, OpensWithTheFileAndSavesItsSection) {
  const EngineCase& c = GetParam();
  AppHarness h;
  auto& app = h.start();
  auto dir = h.make_project("game", R"({"windowTitle": "T"})");
  if (c.kivo_json) h.root.write("game/kivo.json", *c.kivo_json);
  app.open_project(dir);
  // The project has to open even when kivo.json is broken, because the error is expected from the
  // save and not from here.
  ASSERT_TRUE(app.project_dir());

  on_configure_engine_click(app);
  ASSERT_EQ(app.open_dialog, DialogKind::engine_config);
  auto& s = app.engine_dialog;
  EXPECT_EQ(s.channel, c.channel);
  EXPECT_EQ(s.cdn_url->content(), c.cdn_url);
  EXPECT_EQ(s.pinned_version->content(), c.version);
  // The advanced part starts open in the cases whose file holds a CDN URL or a version, and closed
  // in the others.
  EXPECT_EQ(s.advanced_open, c.advanced_open);
  EXPECT_EQ(engine_channel_options(app), c.options);

  // An optional without a value leaves the loaded text alone, while an empty string clears the
  // field. Clearing is how a case asks for its key to be removed from the file.
  if (c.new_cdn_url) s.cdn_url->set_text_from_string(*c.new_cdn_url);
  if (c.new_version) s.pinned_version->set_text_from_string(*c.new_version);
  // Stays an optional, so the comparison after a failed save would also notice a file that had
  // appeared or vanished.
  const auto before = file_bytes(dir / "kivo.json");
  on_engine_config_save(app);
  if (c.saved) {
    EXPECT_EQ(app.open_dialog, DialogKind::none);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(file_bytes(dir / "kivo.json"), c.saved);
    EXPECT_EQ(last_log(h), "success: Engine configuration (kivo.json) saved.");
    EXPECT_EQ(app.status_text, "Engine configuration (kivo.json) saved.");
  } else {
    EXPECT_EQ(app.open_dialog, DialogKind::engine_config) << "a failed save keeps the dialog open";
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(last_log(h), "error: " + c.error);
    EXPECT_TRUE(app.status_is_error);
    EXPECT_EQ(file_bytes(dir / "kivo.json"), before) << "the file is left as it was";
  }
}

// The expected texts fix the rules of saving: blank texts drop their key, other texts are trimmed,
// and members outside the engine section stay. In RemovalMovesTheLastMember, taking out cdnUrl
// moves the last member, extra, into the gap, so it ends up before version. An engine value that
// is a string or an array is replaced by an object, but a root that is no object fails the save. A
// channel of " beta " is shown and offered with its spaces and saved without them.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EngineConfigDialog,
    ::testing::Values(
        EngineCase{"MissingFile", std::nullopt, "stable", "", "", false, {"stable", "dev"}, {}, {},
                   "{\n  \"engine\": {\n    \"channel\": \"stable\"\n  }\n}\n", ""},
        EngineCase{"PinnedVersionCleared",
                   R"({"name": "game", "engine": {"channel": "stable", "version": "1.2.0"}, "android": {}})",
                   "stable", "", "1.2.0", true, {"stable", "dev"}, {}, "",
                   "{\n  \"name\": \"game\",\n  \"engine\": {\n    \"channel\": \"stable\"\n  },\n"
                   "  \"android\": {}\n}\n",
                   ""},
        EngineCase{"RemovalMovesTheLastMember",
                   R"({"engine": {"channel": "dev", "cdnUrl": "https://cdn.test/v.json", "version": "2.0.0", "extra": 1}})",
                   "dev", "https://cdn.test/v.json", "2.0.0", true, {"stable", "dev"}, "", {},
                   "{\n  \"engine\": {\n    \"channel\": \"dev\",\n    \"extra\": 1,\n    \"version\": \"2.0.0\"\n"
                   "  }\n}\n",
                   ""},
        EngineCase{"EngineAsString", R"({"engine": "stable", "z": true})", "stable", "", "", false,
                   {"stable", "dev"}, " https://cdn.test/m.json ", " 3.0.0 ",
                   "{\n  \"engine\": {\n    \"channel\": \"stable\",\n    \"cdnUrl\": \"https://cdn.test/m.json\",\n"
                   "    \"version\": \"3.0.0\"\n  },\n  \"z\": true\n}\n",
                   ""},
        EngineCase{"EngineAsArray", R"({"engine": [1, 2]})", "stable", "", "", false, {"stable", "dev"}, "   ", {},
                   "{\n  \"engine\": {\n    \"channel\": \"stable\"\n  }\n}\n", ""},
        EngineCase{"ArrayRoot", R"([{"engine": {"channel": "beta"}}])", "stable", "", "", false, {"stable", "dev"},
                   {}, {}, std::nullopt, "kivo.json root must be a JSON object."},
        EngineCase{"ChannelWithSpaces", R"({"engine": {"channel": " beta "}})", " beta ", "", "", false,
                   {"stable", "dev", " beta "}, {}, {},
                   "{\n  \"engine\": {\n    \"channel\": \"beta\"\n  }\n}\n", ""},
        EngineCase{"EmptyChannel", R"({"engine": {"channel": ""}})", "", "", "", false, {"stable", "dev"}, {}, {},
                   std::nullopt, "Engine channel cannot be empty."},
        EngineCase{"NotJson", "{\"engine\": ", "stable", "", "", false, {"stable", "dev"}, {}, {}, std::nullopt,
                   "Failed to parse kivo.json: EOF while parsing a value at line 1 column 11"}),
    [](const auto& info) { return info.param.name; });

// The two fixed channels come first, and the manifest's own stable is not listed twice. Choosing
// beta adds no second beta. Once the manifest is gone alpha disappears, while beta stays because
// it is the selected channel.
TEST(EngineConfigDialogOptions, ManifestChannelsComeInTextOrderAfterStableAndDev) {
  AppHarness h;
  auto& app = h.start();
  app.open_project(h.make_project("game"));
  VersionsJson manifest;
  manifest.channels["stable"] = {};
  manifest.channels["beta"] = {};
  manifest.channels["alpha"] = {};
  app.engine.manifest = manifest;
  on_configure_engine_click(app);
  EXPECT_EQ(engine_channel_options(app), (std::vector<std::string>{"stable", "dev", "alpha", "beta"}));
  on_engine_config_channel_option_click(app, "beta");
  EXPECT_EQ(engine_channel_options(app), (std::vector<std::string>{"stable", "dev", "alpha", "beta"}));
  app.engine.manifest.reset();
  EXPECT_EQ(engine_channel_options(app), (std::vector<std::string>{"stable", "dev", "beta"}));
}

TEST(EngineConfigDialogFlow, NoProjectSelectsAndRefreshAfterSave) {
  AppHarness h;
  auto& app = h.start();
  on_configure_engine_click(app);
  EXPECT_EQ(app.open_dialog, DialogKind::none);
  EXPECT_EQ(last_log(h), "warn: Open a project first.");
  // Counts the lines, since a repeated message would not show when just the last line is compared.
  const auto lines = h.log().size();
  on_engine_config_save(app);
  EXPECT_EQ(h.log().size(), lines) << "Save without a project does nothing";

  auto dir = h.make_project("game");
  app.open_project(dir);
  on_configure_engine_click(app);
  // The same handler opens and closes the list. The third call opens it again so that the option
  // click has a popup to close.
  on_engine_channel_select_toggle(app);
  EXPECT_EQ(app.open_popup, popup::engine_channel);
  on_engine_channel_select_toggle(app);
  EXPECT_EQ(app.open_popup, popup::none);
  on_engine_channel_select_toggle(app);
  on_engine_config_channel_option_click(app, "dev");
  EXPECT_EQ(app.open_popup, popup::none);
  on_engine_config_advanced_toggle(app);
  EXPECT_TRUE(app.engine_dialog.advanced_open);
  app.engine_dialog.cdn_url->set_text_from_string("http://127.0.0.1:1/versions.json");
  on_engine_config_save(app);
  // The saved channel must also reach the download choice, the engine's configuration and the
  // settings of the open project.
  EXPECT_EQ(app.download_channel, "dev");
  EXPECT_EQ(app.engine.config.channel, "dev");
  EXPECT_EQ(app.engine.config.cdn_url, "http://127.0.0.1:1/versions.json");
  ASSERT_TRUE(app.project.info && app.project.info->settings);
  EXPECT_EQ(app.project.info->settings->engine_channel, "dev");

  // The next opening reads the file again and clears the error.
  app.engine_dialog.error = "old";
  on_configure_engine_click(app);
  EXPECT_FALSE(app.engine_dialog.error);
  EXPECT_TRUE(app.engine_dialog.advanced_open);
  EXPECT_EQ(app.engine_dialog.channel, "dev");
}

// Saves onto a small tmpfs that is either read-only or full. The project files have to be written
// before that state is entered, since they could not be created afterwards. The error must contain
// the system's own reason.
TEST(EngineConfigDialogWrites, ReadOnlyFolderAndFullDiskKeepTheFile) {
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "full disk" : "read-only folder");
    AppHarness h;
    auto& app = h.start();
    const fs::path dir = h.root.path() / "game";
    // Declared after the harness and so destroyed before it: the folder is unmounted while the
    // harness still exists.
    test::MountedFolder mount(dir, "256k");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << mount.error();
    const std::string original = "{\n  \"engine\": {\"channel\": \"stable\"},\n  \"keep\": [1, 2]\n}\n";
    h.root.write("game/index.json", "{}");
    h.root.write("game/kivo.json", original);
    if (full_disk) {
      mount.fill();
    } else {
      ASSERT_TRUE(mount.make_read_only());
    }
    app.open_project(dir);
    on_configure_engine_click(app);
    on_engine_config_channel_option_click(app, "dev");
    on_engine_config_save(app);
    EXPECT_EQ(app.open_dialog, DialogKind::engine_config);
    ASSERT_TRUE(app.engine_dialog.error);
    EXPECT_NE(app.engine_dialog.error->find(full_disk ? "No space left on device" : "Read-only file system"),
              std::string::npos)
        << *app.engine_dialog.error;
    EXPECT_EQ(file_bytes(dir / "kivo.json"), original);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, hence the sorting. The two filler names in the
    // expected list come from `fill`.
    std::sort(names.begin(), names.end());
    auto expected = full_disk ? std::vector<std::string>{".filler", ".filler-tail", "index.json", "kivo.json"}
                              : std::vector<std::string>{"index.json", "kivo.json"};
    EXPECT_EQ(names, expected) << "no temporary file is left behind";
  }
}

}  // namespace
}  // namespace kivo::gui
