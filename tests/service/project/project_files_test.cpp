/*
 * Exercises the read-only side of a project directory: locating it through index.json, then
 * reading index.json, kivo.json and framework.json. Project files are written into a fresh TempDir
 * inside the test body, so no state passes between tests. The readers differ in strictness:
 * summaries and settings turn unusable JSON into absent values, while the framework parser reports
 * it as an error. Framework metadata takes two steps, since parsing accepts missing fields and
 * build_framework_meta then demands them.
 */
#include "service/project/project_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The search climbs from the start directory and stops at the nearest index.json that is a file.
// Here game/a/b has none and game/a has only a directory of that name, so the answer is game.
TEST(ProjectRoot, FoundFromSubdirectoryPastDirectoryNamedIndexJson) {
  TempDir dir;
  dir.write("game/index.json", "{}");
  fs::create_directories(dir.path() / "game/a/index.json");  // a directory, not a project marker
  fs::create_directories(dir.path() / "game/a/b");
  EXPECT_EQ(find_project_root_from(dir.path() / "game/a/b"), dir.path() / "game");
  // require_project_root takes no path, so the start of its search has to be set through the
  // working directory.
  test::ScopedCwd cwd(dir.path() / "game/a/b");
  auto root = require_project_root();
  ASSERT_TRUE(root);
  // Both sides are made canonical because the working directory may be reported with links
  // resolved, which would make equal places compare as different paths.
  EXPECT_EQ(fs::canonical(*root), fs::canonical(dir.path() / "game"));

  // A link to a file counts (the test follows links); a dangling one does not.
  fs::create_symlink("../../index.json", dir.path() / "game/a/b/index.json");
  // The link target is relative to the link's own directory, so ../../index.json means
  // game/index.json. The start directory now has a marker itself and wins over game.
  EXPECT_EQ(find_project_root_from(dir.path() / "game/a/b"), dir.path() / "game/a/b");
  fs::create_directories(dir.path() / "game/c");
  fs::create_symlink("missing.json", dir.path() / "game/c/index.json");
  EXPECT_EQ(find_project_root_from(dir.path() / "game/c"), dir.path() / "game");
}

TEST(ProjectRoot, MissingGivesTheTwoLineMessage) {
  TempDir dir;
  test::ScopedCwd cwd(dir.path());
  ASSERT_FALSE(find_project_root_from(dir.path()).has_value() && fs::exists("/index.json"));
  // The search goes up to the file-system root, so a marker there would be found from the
  // temporary directory as well and the failure could not be produced.
  if (fs::exists("/index.json")) GTEST_SKIP() << "a project marker at the file-system root";
  auto root = require_project_root();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().full(),
            "Could not locate a Kivo project (no index.json found).\n"
            "Make sure you are running this command inside a Kivo project directory.");
}

TEST(ProjectIndexSummary, ReadsDisplayKeysOrNothing) {
  struct Case {
    const char* text;
    ProjectIndexSummary expected;
  };
  // An empty expected record means success with no values. Duplicate keys, trailing text, a
  // non-object root and broken syntax all end that way, while the array under fontFile in the
  // first row leaves the other keys readable.
  const Case cases[] = {
      {R"({"windowTitle": "Hi", "appName": "app", "stageSize": "1280x720", "fontFile": [1, 2]})",
       {"Hi", "app", std::nullopt, std::nullopt, "1280x720"}},
      {R"({"windowTitle": 5, "appName": "app"})", {}},  // one wrong type discards the whole record
      {R"({"windowTitle": null})", {}},
      {R"({})", {}},
      {R"({"appName": "a", "appName": "b"})", {}},
      {R"({"appName": "a"} {})", {}},
      {R"([1])", {}},
      {R"(not json)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    dir.write("index.json", c.text);
    auto s = read_project_index_summary(dir.path());
    ASSERT_TRUE(s) << s.error().full();
    EXPECT_EQ(*s, c.expected);
  }
}

TEST(ProjectIndexSummary, MissingFileAndBadBytesAreErrors) {
  TempDir dir;
  auto missing = read_project_index_summary(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "index.json not found in " + dir.path().string());
  // The byte 0xff cannot occur in UTF-8, so this fails while reading, before JSON syntax matters.
  // Broken JSON in valid UTF-8 would give an empty summary instead.
  dir.write("index.json", "{\"appName\": \"\xff\"}");
  auto bad = read_project_index_summary(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "Failed to read " + (dir.path() / "index.json").string() + ": stream did not contain valid UTF-8");
}

TEST(ProjectInfo, KivoJsonFieldsTakenOnlyWithTheirType) {
  struct Case {
    const char* kivo;
    bool settings;
    std::optional<std::uint32_t> code;
    std::optional<std::string> channel;
  };
  // Only text that does not parse leaves settings absent; a root of [1, 2] still gives settings
  // with empty fields. The version code must be an integer that fits 32 bits: 12.0 is a fraction
  // by type, and 4294967296 is one above the maximum.
  const Case cases[] = {
      {R"({"engine": {"channel": "beta"}, "android": {"versionCode": 12}})", true, 12, "beta"},
      {R"({"android": {"versionCode": 12.0}})", true, std::nullopt, std::nullopt},
      {R"({"android": {"versionCode": 4294967296}})", true, std::nullopt, std::nullopt},
      {R"({"android": {"versionCode": -1}, "engine": {"channel": 3}})", true, std::nullopt, std::nullopt},
      {R"([1, 2])", true, std::nullopt, std::nullopt},
      {R"({"engine": )", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kivo);
    TempDir dir;
    dir.write("index.json", "{}");
    dir.write("kivo.json", c.kivo);
    auto info = load_project_info(dir.path());
    ASSERT_TRUE(info);
    ASSERT_EQ(info->settings.has_value(), c.settings);
    if (!c.settings) continue;
    EXPECT_EQ(info->settings->android_version_code, c.code);
    EXPECT_EQ(info->settings->engine_channel, c.channel);
  }
}

TEST(ProjectInfo, FrameworkSummaryAbsentOnAnyBadKey) {
  TempDir dir;
  dir.write("index.json", "{}");
  // The string "yes" where a boolean is needed drops the whole framework summary, including the
  // valid name, yet loading the project still succeeds.
  dir.write("framework.json", R"({"name": "fw", "constructible": "yes"})");
  auto info = load_project_info(dir.path());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->framework.has_value());
  EXPECT_FALSE(info->settings.has_value());
  dir.write("framework.json", R"({"name": "fw", "constructible": true, "extra": {}})");
  info = load_project_info(dir.path());
  ASSERT_TRUE(info && info->framework);
  EXPECT_EQ(info->framework->name, "fw");
  EXPECT_EQ(info->framework->constructible, true);
}

TEST(FrameworkConfig, AssetPatternsAndRequiredFields) {
  // A single string is read as a list of one. Null counts as not given, whereas an empty array
  // stays a present, empty list, so callers can tell the two apart.
  auto one = parse_framework_config(R"({"assets": "lib/**"})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->assets, std::vector<std::string>{"lib/**"});
  auto missing = parse_framework_config(R"({"assets": null})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->assets.has_value());
  auto none = parse_framework_config(R"({"assets": []})");
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->assets.has_value());
  EXPECT_TRUE(none->assets->empty());
  auto number = parse_framework_config(R"({"assets": 5})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().plain(), "data did not match any variant of untagged enum AssetPatternConfig");
  auto twice = parse_framework_config(R"({"name": "a", "name": "b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().plain().find("duplicate field `name`"), std::string::npos) << twice.error().plain();
  auto mixed = parse_framework_config(R"({"assets": ["a", 1]})");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().plain(), "data did not match any variant of untagged enum AssetPatternConfig");

  auto cfg = parse_framework_config(
      R"({"name": " fw ", "title": "T", "description": "\u00a0", "author": "me", "version": "1.0"})");
  ASSERT_TRUE(cfg);
  auto meta = build_framework_meta(*cfg);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().plain(), "Missing required \"description\" field in framework.json.");
  cfg->description = "d";
  meta = build_framework_meta(*cfg);
  ASSERT_TRUE(meta);
  // The name was " fw " in the file, so building the metadata also trims it.
  EXPECT_EQ(meta->name, "fw");
}

}  // namespace
}  // namespace kivo
