/*
 * These tests follow an Android configuration from the android section of kivo.json through
 * reading, validation and saving to the signing data for a release build. Most are tables in which
 * an empty message means success and any other text is the exact error expected. Reading hands
 * values over untouched and replaces wrong types with defaults, except for the version code, where
 * a bad value is an error. Content is judged by the separate validation step, and saving is what
 * trims. Tests that need files make their own TempDir. The last ones cover format names and the
 * texts typed for version code and padding.
 */
#include "service/android/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Replaces kivo.json in the folder and loads it at once, so one TempDir can serve many documents
// in a row without any of them seeing the one before.
Result<AndroidConfig> load_from(const TempDir& dir, std::string_view kivo_json) {
  dir.write("kivo.json", kivo_json);
  return load_android_config(dir.path());
}

TEST(AndroidConfigLoad, MissingFileSectionOrObjectGivesDefaultsThatPass) {
  TempDir dir;
  // The folder is still empty here, so this is the missing-file case. It has to run before
  // load_from writes a kivo.json.
  auto none = load_android_config(dir.path());
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_EQ(*none, AndroidConfig{});
  // A caller whose project has no configuration gets exactly these defaults, so they must satisfy
  // the validator too.
  EXPECT_TRUE(validate_android_config(*none));

  // Four shapes without a usable section: an object that lacks the key, an array as root, a
  // section that is a string, and a root string that merely spells the key. None is an error; each
  // loads as if nothing were configured.
  for (const char* text : {"{\"engine\": {}}", "[1, 2]", "{\"android\": \"x\"}", "\"android\""}) {
    SCOPED_TRACE(text);
    auto config = load_from(dir, text);
    ASSERT_TRUE(config) << config.error().full();
    EXPECT_EQ(*config, AndroidConfig{});
  }
}

TEST(AndroidConfigLoad, ReadsEveryKeyAndKeepsDefaultsForWrongTypes) {
  TempDir dir;
  // Reading does not judge content. "Portrait" would fail validation because of its capital, and a
  // padding of 1 arrives as 1.0 although the dialog parser stops at 0.5. The unknown key "extra"
  // is ignored.
  auto config = load_from(dir, R"({
    "android": {
      "applicationId": " com.acme.novel ", "appName": "Tale", "versionName": "2.1", "versionCode": 2147483647,
      "orientation": "Portrait",
      "icon": {"source": "icons/app.png", "background": {"color": "#000000"}, "foregroundPadding": 1},
      "signing": {"keystorePath": "keys/release.jks", "keyAlias": "upload"},
      "extra": true
    }
  })");
  ASSERT_TRUE(config) << config.error().full();
  EXPECT_EQ(config->application_id, " com.acme.novel ");  // nothing is trimmed when reading
  EXPECT_EQ(config->app_name, "Tale");
  EXPECT_EQ(config->version_name, "2.1");
  EXPECT_EQ(config->version_code, 2147483647u);
  EXPECT_EQ(config->orientation, "Portrait");
  EXPECT_EQ(config->icon.source, "icons/app.png");
  EXPECT_EQ(config->icon.background_color, "#000000");
  EXPECT_EQ(config->icon.foreground_padding, 1.0);
  EXPECT_EQ(config->signing.keystore_path, "keys/release.jks");
  EXPECT_EQ(config->signing.key_alias, "upload");

  // Each value has the wrong type for its key, including a background that is a string instead of
  // an object and a signing section that is a string as a whole. Each falls back on its own, so
  // the result equals a fresh config. versionCode is left out because a wrong type there is an
  // error, not a fallback.
  auto mistyped = load_from(dir, R"({"android": {"applicationId": 5, "appName": null, "orientation": ["sensor"],
    "icon": {"source": 1, "background": "#000000", "foregroundPadding": "0.2"}, "signing": "keys"}})");
  ASSERT_TRUE(mistyped) << mistyped.error().full();
  EXPECT_EQ(*mistyped, AndroidConfig{});

  auto null_padding =
      load_from(dir, R"({"android": {"icon": {"foregroundPadding": null, "background": {"color": 7}}}})");
  ASSERT_TRUE(null_padding);
  // The defaults are spelled out here. The comparisons with AndroidConfig{} above would follow a
  // changed default without notice; these two would fail.
  EXPECT_EQ(null_padding->icon.foreground_padding, 0.18);
  EXPECT_EQ(null_padding->icon.background_color, "#ffffff");
}

// Two messages keep two failures apart. A value that is not a non-negative JSON integer, such as
// 3.0, "7", -4, 1e2 or null, gets the first. An integer that is zero or above 2147483647 gets the
// second, so 0 has the right type but the wrong range.
TEST(AndroidConfigLoad, VersionCodeRules) {
  struct Case {
    const char* value;
    const char* message;  // empty: read
  };
  // The two large values sit on different edges: 2147483648 is one past the signed 32-bit limit
  // but still fits an unsigned field, while 4294967296 does not fit 32 bits at all and would turn
  // into 0 if it were cut down.
  const Case cases[] = {
      {"3.0", "Android version code must be a positive integer."},
      {"\"7\"", "Android version code must be a positive integer."},
      {"-4", "Android version code must be a positive integer."},
      {"1e2", "Android version code must be a positive integer."},
      {"null", "Android version code must be a positive integer."},
      {"0", "Android version code must be a positive 32-bit integer."},
      {"2147483648", "Android version code must be a positive 32-bit integer."},
      {"4294967296", "Android version code must be a positive 32-bit integer."},
      {"2147483647", ""},
      {"12", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The text is pasted in without quotes, so it decides its own JSON type: 3.0 becomes a float,
    // while "7" brings its quotes along and becomes a string.
    auto config = load_from(dir, std::string("{\"android\": {\"versionCode\": ") + c.value + "}}");
    if (*c.message == '\0') {
      ASSERT_TRUE(config) << config.error().full();
      // Comparing as text works because an accepted code is plain digits, with no sign, exponent
      // or leading zero, which is also what to_string gives.
      EXPECT_EQ(std::to_string(config->version_code), c.value);
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().full(), c.message);
    }
  }
}

TEST(AndroidConfigLoad, BadJsonIsWrappedWithTheParserErrorAsCause) {
  TempDir dir;
  // The document stops after the colon, so the parser fails on its first and only line.
  auto config = load_from(dir, "{\"android\": ");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().plain(), "Failed to parse kivo.json.");
  // Two entries mean one layer of wrapping: the message about kivo.json, then the parser's own
  // error. Only the position is looked for in the second, so the parser's wording is free to
  // change.
  ASSERT_EQ(config.error().chain().size(), 2u);
  EXPECT_NE(config.error().chain()[1].find("line 1"), std::string::npos) << config.error().full();
}

// Each case starts from the defaults, which pass, and edits one or two fields, so an expected
// message can only come from that edit. White space is judged beyond ASCII: a name made of a
// space, a tab and U+3000 counts as blank.
TEST(AndroidConfigValidate, FirstFailureWins) {
  struct Case {
    const char* name;
    std::function<void(AndroidConfig&)> edit;
    const char* message;  // empty: passes
  };
  // An ID needs two or more parts between dots: "a.b_1" passes, while a single part, an empty
  // part, a leading digit, a hyphen or a non-ASCII byte fails. Values are not treated alike when
  // they carry spaces. The ID fails with a leading space even though saving would trim it, but a
  // colour passes with spaces around it, and an icon path that starts with a space is still
  // recognised as absolute.
  const Case cases[] = {
      {"defaults", [](auto&) {}, ""},
      {"two parts with underscore", [](auto& c) { c.application_id = "a.b_1"; }, ""},
      {"one part", [](auto& c) { c.application_id = "game"; }, "Invalid Android application ID."},
      {"empty part", [](auto& c) { c.application_id = "com..game"; }, "Invalid Android application ID."},
      {"digit first", [](auto& c) { c.application_id = "com.1game"; }, "Invalid Android application ID."},
      {"hyphen", [](auto& c) { c.application_id = "com.example-game"; }, "Invalid Android application ID."},
      {"non-ASCII", [](auto& c) { c.application_id = "com.ex\xC3\xA4mple.game"; }, "Invalid Android application ID."},
      {"empty last part", [](auto& c) { c.application_id = "com.example."; }, "Invalid Android application ID."},
      {"spaces around", [](auto& c) { c.application_id = " com.example.game"; }, "Invalid Android application ID."},
      {"reserved prefix", [](auto& c) { c.application_id = "org.kivovn.game"; }, "Invalid Android application ID."},
      {"id before name",
       [](auto& c) {
         // Both fields are broken, yet only the ID's message may come back. This pins the order of
         // the checks.
         c.application_id = "x";
         c.app_name = "";
       },
       "Invalid Android application ID."},
      {"blank name", [](auto& c) { c.app_name = " \t\u3000"; }, "Android app name is required."},
      {"code zero", [](auto& c) { c.version_code = 0; }, "Android version code must be a positive integer."},
      {"code beyond 32-bit signed", [](auto& c) { c.version_code = 2147483648u; },
       "Android version code must be a positive 32-bit integer."},
      {"code at limit", [](auto& c) { c.version_code = 2147483647u; }, ""},
      {"version name trailing line feed", [](auto& c) { c.version_name = "1.0\n"; }, "Invalid Android version name."},
      {"version name carriage return", [](auto& c) { c.version_name = "1\r0"; }, "Invalid Android version name."},
      {"version name blank", [](auto& c) { c.version_name = "  "; }, "Invalid Android version name."},
      {"version name with spaces", [](auto& c) { c.version_name = " 1.0 "; }, ""},
      {"capital orientation", [](auto& c) { c.orientation = "Landscape"; },
       "Android orientation must be landscape, portrait, or sensor."},
      {"sensor", [](auto& c) { c.orientation = "sensor"; }, ""},
      {"portrait", [](auto& c) { c.orientation = "portrait"; }, ""},
      {"colour mixed case with spaces", [](auto& c) { c.icon.background_color = " #A0b1C2 "; }, ""},
      {"short colour without source", [](auto& c) { c.icon.background_color = "#fff"; },
       "Android icon background color must use #RRGGBB format."},
      {"colour without hash", [](auto& c) { c.icon.background_color = "ffffff"; },
       "Android icon background color must use #RRGGBB format."},
      {"colour not hex", [](auto& c) { c.icon.background_color = "#ggggg0"; },
       "Android icon background color must use #RRGGBB format."},
      {"absolute icon", [](auto& c) { c.icon.source = " /home/me/icon.png"; },
       "Android icon source must be relative to the project directory."},
      {"relative icon", [](auto& c) { c.icon.source = "icons/icon.png"; }, ""},
      {"absolute keystore", [](auto& c) { c.signing.keystore_path = "/keys/release.jks"; },
       "Android keystore path must be relative to the project directory."},
      {"padding and alias untested",
       [](auto& c) {
         // The validator lets both through: 9.0 is far above the 0.5 the dialog parser allows, and
         // a blank alias is turned down only by resolve_release_signing.
         c.icon.foreground_padding = 9.0;
         c.signing.key_alias = "  ";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new config for each case keeps one edit from leaking into the next.
    AndroidConfig config;
    c.edit(config);
    auto st = validate_android_config(config);
    if (*c.message == '\0') {
      EXPECT_TRUE(st) << st.error().full();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().full(), c.message);
    }
  }
}

// A key is left out when its value is the default and the file does not have it yet, so a default
// config leaves only an empty section. A missing file is treated like an empty object and ends up
// with the same bytes.
TEST(AndroidConfigSave, DefaultsIntoEmptyObjectWriteAnEmptySection) {
  TempDir dir;
  dir.write("kivo.json", "{}");
  ASSERT_TRUE(save_android_config(dir.path(), AndroidConfig{}));
  EXPECT_EQ(dir.read("kivo.json"), "{\n  \"android\": {}\n}\n");

  TempDir fresh;
  ASSERT_TRUE(save_android_config(fresh.path(), AndroidConfig{}));
  EXPECT_EQ(fresh.read("kivo.json"), "{\n  \"android\": {}\n}\n");
}

// A key that is already present is rewritten even when the new value is the default, so appName
// goes from "Old" to "My Visual Novel". applicationId is absent and differs from its default, so
// it is added, trimmed. The icon is back at its default and goes as a whole, taking its foreign
// key "keep" with it, whereas "custom" and "tail" directly under android stay.
TEST(AndroidConfigSave, PresentKeysAreRewrittenInPlaceAndForeignKeysStay) {
  TempDir dir;
  dir.write("kivo.json", R"({"engine": {"version": "1.2.0", "cdnUrl": "x"},
    "android": {"appName": "Old", "custom": [1, 2.5], "icon": {"source": "a.png", "keep": 1}, "versionCode": 3,
                "signing": {"keystorePath": "k.jks"}, "tail": null},
    "last": 1})");
  AndroidConfig config;
  config.version_code = 1;
  config.application_id = " com.acme.tale ";
  ASSERT_TRUE(save_android_config(dir.path(), config));
  // "icon" and "signing" are removed: the last member moves into each freed place.
  EXPECT_EQ(dir.read("kivo.json"), R"({
  "engine": {
    "version": "1.2.0",
    "cdnUrl": "x"
  },
  "android": {
    "appName": "My Visual Novel",
    "custom": [
      1,
      2.5
    ],
    "applicationId": "com.acme.tale",
    "versionCode": 1,
    "tail": null
  },
  "last": 1
}
)");
}

// Neither object is merged. The foreign key "old" inside icon is lost, while icon and orientation
// keep their places and the new signing object goes to the end.
TEST(AndroidConfigSave, IconAndSigningAreReplacedWhole) {
  TempDir dir;
  dir.write("kivo.json", R"({"android": {"icon": {"old": true, "source": "x.png"}, "orientation": "sensor"}})");
  AndroidConfig config;
  config.orientation = " portrait ";
  // Only the surrounding spaces are dropped on saving. The letter case of the colour stays, so "
  // #A0b1C2 " is written as "#A0b1C2".
  config.icon = {" icons/app.png ", " #A0b1C2 ", 0.25};
  // The empty path is written beside the alias: an object that is kept is written complete, not
  // thinned out key by key.
  config.signing = {"", " upload "};
  ASSERT_TRUE(save_android_config(dir.path(), config));
  EXPECT_EQ(dir.read("kivo.json"), R"({
  "android": {
    "icon": {
      "source": "icons/app.png",
      "background": {
        "color": "#A0b1C2"
      },
      "foregroundPadding": 0.25
    },
    "orientation": "portrait",
    "signing": {
      "keystorePath": "",
      "keyAlias": "upload"
    }
  }
}
)");
}

// The values have no spaces around them, because saving would trim those and the final comparison
// would fail.
TEST(AndroidConfigSave, RoundTripsThroughKivoJson) {
  TempDir dir;
  AndroidConfig config;
  config.application_id = "com.acme.tale";
  // The quotes need escaping in JSON and the three bytes are one UTF-8 character, U+65E5. All of
  // it must come back byte for byte.
  config.app_name = "Tale & \"Co\" <\xE6\x97\xA5>";
  config.version_name = "2.0.1";
  config.version_code = 2147483647u;
  config.orientation = "sensor";
  // 0.18 has no exact binary form, so equality after loading holds only if it is written with
  // enough digits to give the same double again.
  config.icon = {"icons/app.png", "#123456", 0.18};
  config.signing = {"keys/release.jks", "upload"};
  ASSERT_TRUE(save_android_config(dir.path(), config));
  auto back = load_android_config(dir.path());
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, config);
  EXPECT_TRUE(dir.read("kivo.json").ends_with("}\n"));
  EXPECT_FALSE(dir.read("kivo.json").ends_with("\n\n"));
}

// A refused save must leave both the bytes of kivo.json and the folder as they were. One folder
// serves all cases so that the listing at the end covers them together.
TEST(AndroidConfigSave, RefusesWithoutTouchingTheFile) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* before;
    std::function<void(AndroidConfig&)> edit;
    const char* message;
  };
  // The first two cases fail on the old content although the config is fine; the other two fail on
  // the new code although the file is fine. Zero gets the 32-bit message here, not the one
  // validation gives for it.
  const Case cases[] = {
      {"root array", "[1]", [](auto&) {}, "kivo.json root must be a JSON object."},
      {"bad json", "{\"android\": {", [](auto&) {}, "Failed to parse kivo.json."},
      // The dialog reads codes up to 4294967295; writing one would give a file that cannot be read back.
      {"code beyond 32-bit signed", "{\"android\": {\"versionCode\": 5}}",
       [](auto& c) { c.version_code = 4294967295u; }, "Android version code must be a positive 32-bit integer."},
      {"code zero", "{}", [](auto& c) { c.version_code = 0; },
       "Android version code must be a positive 32-bit integer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("kivo.json", c.before);
    AndroidConfig config;
    c.edit(config);
    auto st = save_android_config(dir.path(), config);
    ASSERT_FALSE(st);
    // The cause is left out of the comparison, since broken JSON also carries the parser's text.
    EXPECT_EQ(st.error().plain(), c.message);
    EXPECT_EQ(dir.read("kivo.json"), c.before);
  }
  // A temporary file left behind by one of the failed saves would show up here as a second name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kivo.json"});
}

// A section of the wrong type is replaced where it stands, ahead of engine, unlike a root of the
// wrong type, which is refused.
TEST(AndroidConfigSave, NonObjectSectionStartsAfresh) {
  TempDir dir;
  dir.write("kivo.json", R"({"android": "old", "engine": {}})");
  AndroidConfig config;
  config.app_name = "Tale";
  ASSERT_TRUE(save_android_config(dir.path(), config));
  EXPECT_EQ(dir.read("kivo.json"), "{\n  \"android\": {\n    \"appName\": \"Tale\"\n  },\n  \"engine\": {}\n}\n");
}

// The checks run in the order path, alias, keystore file, password. The case with a missing
// keystore also lacks a password, and the keystore must be the one reported.
TEST(ReleaseSigning, ResolvesInOrder) {
  TempDir dir;
  dir.write("keys/release.jks", "store");
  // The leading space belongs to the folder name. If the path were trimmed before joining, the
  // search would go to "keys", which holds no spaced.jks.
  dir.write(" keys/spaced.jks", "store");
  struct Case {
    const char* name;
    AndroidSigningConfig signing;
    // nullopt means no password was supplied and "" means an empty one; both are refused. Two
    // spaces are a password like any other and are passed on unchanged.
    std::optional<std::string_view> password;
    std::string message;  // empty: resolves
  };
  const Case cases[] = {
      {"no keystore", {" ", "upload"}, "pw", "Android keystore path is required for release builds."},
      {"no alias", {"keys/release.jks", "\t"}, "pw", "Android signing key alias is required for release builds."},
      {"missing keystore before password",
       {"keys/missing.jks", "upload"},
       std::nullopt,
       "Android keystore not found: " + (dir.path() / "keys/missing.jks").string()},
      {"keystore is a folder",
       {"keys", "upload"},
       "pw",
       "Android keystore not found: " + (dir.path() / "keys").string()},
      {"no password",
       {"keys/release.jks", "upload"},
       std::nullopt,
       "Android signing password is required for release builds."},
      {"empty password",
       {"keys/release.jks", "upload"},
       "",
       "Android signing password is required for release builds."},
      {"white-space password", {"keys/release.jks", " upload "}, "  ", ""},
      {"untrimmed path is joined", {" keys/spaced.jks", "upload"}, "pw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AndroidConfig config;
    config.signing = c.signing;
    auto signing = resolve_release_signing(dir.path(), config, c.password);
    if (c.message.empty()) {
      ASSERT_TRUE(signing) << signing.error().full();
      // The path is expected exactly as configured, whereas the alias must come back trimmed: "
      // upload " gives "upload".
      EXPECT_EQ(signing->keystore_path, dir.path() / c.signing.keystore_path);
      EXPECT_EQ(signing->key_alias, "upload");
      // A case that is meant to resolve has to supply a password, because it is dereferenced here.
      EXPECT_EQ(signing->password, *c.password);
    } else {
      ASSERT_FALSE(signing);
      EXPECT_EQ(signing.error().full(), c.message);
    }
  }
}

// Letter case and a trailing space both matter. "android-project" counts as a format although
// run_gradle_build refuses it.
TEST(AndroidFormat, OnlyTheFourExactNames) {
  for (const char* name : {"debug-apk", "release-apk", "release-aab", "android-project"}) {
    EXPECT_TRUE(is_android_format(name)) << name;
  }
  for (const char* name : {"APK", "apk", "release-APK", "Release-apk", "", "debug-apk ", "zip"}) {
    EXPECT_FALSE(is_android_format(name)) << name;
  }
  EXPECT_FALSE(is_android_format(std::nullopt));
}

// The dialog accepts more than the file does: spaces around the number, a leading plus, zero, and
// codes up to 4294967295. The narrower range is enforced by validation and saving.
TEST(AndroidDialogValues, VersionCodeText) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // An empty optional marks a refused text. 4294967296 is one more than std::uint32_t can hold,
  // "+" has a sign but no digits, and "1 2" leaves text over after the first number.
  const Case cases[] = {
      {" 42 ", 42u},      {"+7", 7u},  {"0", 0u},   {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},    {"+", {}},   {"-1", {}},
      {"-", {}},          {"1.0", {}}, {"1 2", {}}, {"0x10", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_android_version_code(c.text);
    if (c.value) {
      ASSERT_TRUE(value);
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().full(), "Android versionCode must be a positive integer.");
    }
  }
}

TEST(AndroidDialogValues, ForegroundPaddingText) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Both ends, 0 and 0.5, belong to the range. 1e-400 is too small for a double and becomes 0.0,
  // which is allowed, while 1e400 is too large and is refused. "nan" needs care because it
  // compares false with both bounds, so asking only whether a value lies outside them would let it
  // through.
  const Case cases[] = {
      {" 0.18 ", 0.18}, {"0", 0.0}, {"0.5", 0.5}, {"+.25", 0.25}, {"5e-1", 0.5}, {"1e-400", 0.0}, {"0.51", {}},
      {"-0.1", {}},     {"", {}},   {"abc", {}},  {"inf", {}},    {"nan", {}},   {"0.2.", {}},    {"1e400", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_android_foreground_padding(c.text);
    if (c.value) {
      ASSERT_TRUE(value);
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().full(), "Foreground padding must be a number (0.0 to 0.5).");
    }
  }
}

}  // namespace
}  // namespace kivo
