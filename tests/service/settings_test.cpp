/*
 * Checks how the global record is read from and written to .kivo/devtool.json under HOME, which
 * the fixture points at a temporary folder. Loading gives a record in each case here: blank,
 * missing or malformed input yields the defaults, with no error for the caller to handle. Saving
 * returns a status instead, and its output is compared byte for byte before being loaded back.
 * HOME belongs to the whole process, so these tests would disturb each other if run at the same
 * time in one process.
 */
#include "service/settings.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::TempDir;

class SettingsTest : public ::testing::Test {
 protected:
  TempDir home;
  // Must stay below home: members are initialized in declaration order, and this initializer reads
  // home.path().
  test::ScopedEnv env{"HOME", home.path().c_str()};
};

TEST_F(SettingsTest, FileContentsGiveRecordOrDefaults) {
  DevtoolGlobalConfig english;
  english.locale = Locale::en_us;
  DevtoolGlobalConfig full;
  full.recent_projects = {"/a", "/b"};
  full.theme = ThemeSetting::one_dark;
  full.managed_node_version = "v20.1.0";
  struct Case {
    const char* text;
    DevtoolGlobalConfig expected;
  };
  // One bad known field discards the whole record: the theme "Dark" also loses the valid
  // recentProjects beside it. Unknown keys such as "extra" are ignored, while a repeated theme,
  // text after the object or a wrong type gives the defaults.
  const Case cases[] = {
      {"", {}},
      {"  \n", {}},
      {R"({"locale": "enUs"})", english},
      {R"({"recentProjects": ["/a", "/b"], "theme": "oneDark", "managedNodeVersion": "v20.1.0",
          "preferredEditor": null, "extra": [1, {"x": 2}]})",
       full},
      {R"({"recentProjects": ["/a"], "theme": "Dark"})", {}},
      {R"({"theme": "solarized-light"})", {}},
      {R"({"theme": "dark", "theme": "light"})", {}},
      {R"({"locale": "enUs"} {})", {}},
      {R"({"recentProjects": "/a"})", {}},
      {R"({"managedNodeVersion": null, "preferredEditor": 5})", {}},
      {"{\"locale\": \"enUs\", \"x\": \"\xff\"}", {}},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    home.write(".kivo/devtool.json", c.text);
    EXPECT_EQ(load_global_config(), c.expected);
  }
}

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  auto c = load_global_config();
  EXPECT_EQ(c, DevtoolGlobalConfig{});
  EXPECT_EQ(c.locale, Locale::zh_cn);
  EXPECT_EQ(c.theme, ThemeSetting::system);
  home.write(".kivo/devtool.json/inside", R"({"locale": "enUs"})");  // a folder of that name
  EXPECT_EQ(load_global_config(), DevtoolGlobalConfig{});
}

TEST_F(SettingsTest, SaveWritesFixedKeyOrderAndCreatesFolder) {
  ASSERT_TRUE(save_global_config({}));
  EXPECT_EQ(home.read(".kivo/devtool.json"),
            "{\n"
            "  \"recentProjects\": [],\n"
            "  \"theme\": \"system\",\n"
            "  \"locale\": \"zhCn\",\n"
            "  \"managedNodeVersion\": null,\n"
            "  \"preferredEditor\": null\n"
            "}\n");
  DevtoolGlobalConfig c;
  c.recent_projects = {"/p/one", "/p/\"two\""};
  c.theme = ThemeSetting::solarized_light;
  c.preferred_editor = "code";
  ASSERT_TRUE(save_global_config(c));
  EXPECT_EQ(home.read(".kivo/devtool.json"),
            "{\n"
            "  \"recentProjects\": [\n"
            "    \"/p/one\",\n"
            "    \"/p/\\\"two\\\"\"\n"
            "  ],\n"
            "  \"theme\": \"solarizedLight\",\n"
            "  \"locale\": \"zhCn\",\n"
            "  \"managedNodeVersion\": null,\n"
            "  \"preferredEditor\": \"code\"\n"
            "}\n");
  EXPECT_EQ(load_global_config(), c);
}

TEST_F(SettingsTest, InvalidUtf8PathFailsBeforeTouchingTheFile) {
  home.write(".kivo/devtool.json", "{}");
  DevtoolGlobalConfig c;
  // The byte 0xff occurs in no valid UTF-8 text, so this path cannot be written as JSON. The "{}"
  // stored above must survive the failed save.
  c.recent_projects = {std::string("/p/\xff")};
  auto st = save_global_config(c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(home.read(".kivo/devtool.json"), "{}");
}

}  // namespace
}  // namespace kivo
