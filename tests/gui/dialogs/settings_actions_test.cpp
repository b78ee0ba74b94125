/*
 * Calls the theme and language handlers directly on an app without clicking any widgets, and
 * checks what each pick changes. A pick has up to three effects: the setting in memory, the JSON
 * file under the home folder and the live theme or texts. The last test blocks the file and
 * expects the other effects to happen anyway.
 */
#include "gui/app/dialogs/settings_actions.hpp"

#include <gtest/gtest.h>

#include "gui/dialogs/dialog_fixtures.hpp"
#include "gui/support/app_harness.hpp"
#include "gui/theme.hpp"
#include <nlohmann/json.hpp>

#include "service/util/json.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;
using test::file_bytes;

// The current theme is shared by the whole process, so it is saved before each test and put back
// afterwards. Without this a dark pick would leak into later tests.
class SettingsPicks : public ::testing::Test {
 protected:
  void SetUp() override { saved_theme = current_theme(); }
  void TearDown() override { set_current_theme(saved_theme); }

  // Reads the file anew on each call, so it shows the latest pick. A missing file is reported as a
  // failure but parsed as "{}", and unparsable text gives a default value, so the caller's
  // comparison still runs.
  json::Value settings_file() const {
    auto text = file_bytes(h.home.path() / ".kivo/devtool.json");
    EXPECT_TRUE(text);
    auto value = json::parse(text.value_or("{}"));
    return value ? *value : json::Value();
  }

  Theme saved_theme;
  AppHarness h;
};

TEST_F(SettingsPicks, ThemePickIsSavedAndReplacesTheTheme) {
  auto& app = h.start();
  app.settings.recent_projects.clear();
  on_theme_select_toggle(app);
  EXPECT_EQ(app.open_popup, popup::theme_select);
  on_locale_select_toggle(app);
  EXPECT_EQ(app.open_popup, popup::language_select) << "one popup at a time";
  on_theme_select_toggle(app);
  // One Dark is a fixed choice: the light appearance passed along must not influence the result.
  on_theme_option_click(app, ThemeSetting::one_dark, Appearance::light);
  EXPECT_EQ(app.open_popup, popup::none);
  EXPECT_EQ(app.settings.theme, ThemeSetting::one_dark);
  EXPECT_EQ(settings_file()["theme"], "oneDark");
  EXPECT_EQ(current_theme(), Theme::one_dark());

  // System follows the appearance at the moment of the pick.
  on_theme_option_click(app, ThemeSetting::system, Appearance::dark);
  EXPECT_EQ(settings_file()["theme"], "system");
  EXPECT_EQ(current_theme(), Theme::dark());
  // The vibrant variant counts as light, so System resolves to the plain light theme.
  on_theme_option_click(app, ThemeSetting::system, Appearance::vibrant_light);
  EXPECT_EQ(current_theme(), Theme::light());
  // The current option again still writes and rebuilds.
  set_current_theme(Theme::one_dark());
  on_theme_option_click(app, ThemeSetting::system, Appearance::light);
  EXPECT_EQ(current_theme(), Theme::light());
}

TEST_F(SettingsPicks, LocalePickSwitchesTextsButNotTheStatusLine) {
  auto& app = h.start();
  EXPECT_EQ(app.status_text, "就绪");
  on_locale_option_click(app, Locale::en_us);
  EXPECT_EQ(settings_file()["locale"], "enUs");
  EXPECT_EQ(app.new_project_name_input->placeholder(), "e.g. my-visual-novel");
  EXPECT_EQ(app.new_project_parent_input->placeholder(), "Parent Directory");
  EXPECT_EQ(app.signing_password_input->placeholder(), "Release signing password");
  EXPECT_EQ(app.eval_input->placeholder(), "Evaluate JS (e.g. 1 + 1)");
  EXPECT_EQ(app.log_list->empty_text(), "No log entries yet");
  EXPECT_EQ(app.status_text, "就绪") << "the status line keeps its text";
  on_locale_option_click(app, Locale::zh_cn);
  EXPECT_EQ(settings_file()["locale"], "zhCn");
  EXPECT_EQ(app.eval_input->placeholder(), "输入 JS 表达式（例如 1 + 1）");
  EXPECT_EQ(app.log_list->empty_text(), "暂无日志输出");
}

TEST_F(SettingsPicks, UnwritableSettingsStillTakeEffect) {
  auto& app = h.start();
  // A file where the settings folder should be: the save fails quietly.
  h.home.write(".kivo", "not a folder");
  // Counted after startup, so that only lines added by the two picks would make a difference.
  const auto lines = h.log().size();
  on_theme_option_click(app, ThemeSetting::dark, Appearance::light);
  on_locale_option_click(app, Locale::en_us);
  EXPECT_EQ(current_theme(), Theme::dark());
  EXPECT_EQ(app.settings.locale, Locale::en_us);
  EXPECT_EQ(h.log().size(), lines) << "no message";
  EXPECT_FALSE(app.status_is_error);
}

}  // namespace
}  // namespace kivo::gui
