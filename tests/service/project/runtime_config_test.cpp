/*
 * Pins the conversion between RuntimeConfigForm, whose sizes and numbers are texts, and the JSON
 * object in index.json. Saving validates the form first, then reads and parses the existing file,
 * changes the keys it knows and writes the whole object back; a failure at the stages tested here
 * leaves the file as it was. Keys that are absent and would hold their default stay absent, and
 * unknown keys are kept. Loading starts from the defaults and overlays values of an accepted type,
 * so it can yield forms that saving would refuse.
 */
#include "service/project/runtime_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A hand-edited file: its spacing and number forms would change on any rewrite.
constexpr const char* k_hand_edited = "{ \"windowTitle\" : \"Old\",\n\t\"custom\": 1.50 }";

// One way of spoiling a valid form. The edit runs on fresh defaults, so the message can only come
// from the fields it touches.
struct InvalidCase {
  const char* name;
  // The table's lambdas take auto&, and storing them in this std::function fixes the parameter to
  // RuntimeConfigForm.
  std::function<void(RuntimeConfigForm&)> edit;
  std::string message;
};

TEST(SaveRuntimeConfig, InvalidFormFailsWithFirstMessageAndLeavesFileUnchanged) {
  const InvalidCase cases[] = {
      {"blank title", [](auto& f) { f.window_title = " \t\u3000"; }, "Window title cannot be empty."},
      {"title before app name",
       [](auto& f) {
         f.window_title = "";
         f.app_name = "";
         f.entry_filename = "";
       },
       "Window title cannot be empty."},
      {"app name", [](auto& f) { f.app_name = "  "; }, "App name cannot be empty."},
      {"entry script before sizes",
       [](auto& f) {
         // The size "bad" would fail as well, so getting the entry script message shows that the
         // texts are checked before the sizes.
         f.entry_filename = " ";
         f.initial_surface_size = "bad";
       },
       "Entry script cannot be empty."},
      {"size with asterisk", [](auto& f) { f.initial_surface_size = "1280*720"; },
       "Window size must be formatted as <width>x<height> (e.g. 1280x720)."},
      {"zero width", [](auto& f) { f.initial_surface_size = "0x720"; },
       "Window size dimensions must be greater than zero."},
      {"negative width", [](auto& f) { f.initial_surface_size = "-1x720"; },
       "Window size width must be a positive integer."},
      {"width beyond 32 bits", [](auto& f) { f.initial_surface_size = "4294967296x720"; },
       "Window size width must be a positive integer."},
      {"height before zero check", [](auto& f) { f.initial_surface_size = "0x"; },
       "Window size height must be a positive integer."},
      {"stage after window", [](auto& f) { f.stage_size = "1920x0"; }, "Stage size dimensions must be greater than zero."},
      {"window size first",
       [](auto& f) {
         // Both sizes are wrong here. The window size is reported, and within it the width before
         // the height, since "x" has neither.
         f.initial_surface_size = "x";
         f.stage_size = "y";
       },
       "Window size width must be a positive integer."},
      {"fractional latency", [](auto& f) { f.frame_latency = "2.5"; },
       "Frame latency must be a positive integer (e.g. 2)."},
      {"negative latency", [](auto& f) { f.frame_latency = "-1"; }, "Frame latency must be a positive integer (e.g. 2)."},
      {"lone plus latency", [](auto& f) { f.frame_latency = "+"; }, "Frame latency must be a positive integer (e.g. 2)."},
      {"zero latency", [](auto& f) { f.frame_latency = "0"; }, "Frame latency must be at least 1."},
      {"no font path", [](auto& f) { f.fonts = {{" ", "Alias", "cjk"}, {"", "", ""}}; },
       "At least one font file path is required."},
      {"fixed scale inf",
       [](auto& f) {
         // Floating-point parsers commonly accept "inf", so finiteness has to be part of the
         // check; an infinite scale could not be written as a JSON number either.
         f.multi_res_mode = "fixed";
         f.fixed_scale = "inf";
       },
       "Fixed multi-res scale must be a positive number."},
      {"fixed scale overflowing",
       [](auto& f) {
         // 1e400 is above the largest double, about 1.8e308. Overflow gets the same message as
         // text that is no number.
         f.multi_res_mode = "fixed";
         f.fixed_scale = "1e400";
       },
       "Fixed multi-res scale must be a positive number."},
      {"fixed scale zero",
       [](auto& f) {
         // The spaces are trimmed and 0 parses, so this reaches the range check, which has its own
         // message.
         f.multi_res_mode = "fixed";
         f.fixed_scale = " 0 ";
       },
       "Fixed multi-res scale must be greater than zero."},
      {"fixed scale negative",
       [](auto& f) {
         f.multi_res_mode = "fixed";
         f.fixed_scale = "-2";
       },
       "Fixed multi-res scale must be greater than zero."},
      {"fixed checked before scales",
       [](auto& f) {
         // The candidate scales are wrong too, but the fixed scale comes first. It is looked at
         // because the mode is "fixed".
         f.multi_res_mode = "fixed";
         f.fixed_scale = "";
         f.candidate_scales = "abc";
       },
       "Fixed multi-res scale must be a positive number."},
      {"scale letters", [](auto& f) { f.candidate_scales = "1.5, , abc def "; },
       "Invalid multiResAssetScales number: \"abc def\"."},
      {"scale nan", [](auto& f) { f.candidate_scales = "nan"; }, "Invalid multiResAssetScales number: \"nan\"."},
      {"scale inf", [](auto& f) { f.candidate_scales = "2,inf"; }, "Invalid multiResAssetScales number: \"inf\"."},
      {"scales checked while off", [](auto& f) { f.candidate_scales = "1"; },
       "multiResAssetScales entries must be positive numbers other than 1."},
      {"scale one point zero", [](auto& f) { f.candidate_scales = "2, 1.0"; },
       "multiResAssetScales entries must be positive numbers other than 1."},
      {"scale zero", [](auto& f) { f.candidate_scales = "0"; },
       "multiResAssetScales entries must be positive numbers other than 1."},
      {"steam empty id", [](auto& f) { f.steam_enabled = true; }, "Steam App ID must be a valid integer."},
      {"steam id beyond 32 bits",
       [](auto& f) {
         // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold. The id must fit
         // that range, not just consist of digits.
         f.steam_enabled = true;
         f.steam_app_id = "4294967296";
       },
       "Steam App ID must be a valid integer."},
      {"cursor without name",
       [](auto& f) {
         // The first row is valid, so the check has to go through the whole list and not stop at
         // the first cursor.
         f.custom_cursor = true;
         f.cursors = {{"default", "a.png", "", ""}, {" ", "b.png", "", ""}};
       },
       "Cursor state name cannot be empty (e.g. default, pointer)."},
      {"single unnamed cursor",
       [](auto& f) {
         f.custom_cursor = true;
         f.cursors = {{"", "a.png", "", ""}};
       },
       "Cursor state name cannot be empty (e.g. default, pointer)."},
      {"hotspot x too large",
       [](auto& f) {
         // The upper bound lies below 70000, although the message mentions only the lower one. The
         // cursor name is quoted after trimming, so " pointer " appears as "pointer".
         f.custom_cursor = true;
         f.cursors = {{" pointer ", "p.png", "70000", "1"}};
       },
       "Cursor \"pointer\" hotspot X must be an integer >= 0."},
      {"hotspot x negative",
       [](auto& f) {
         f.custom_cursor = true;
         f.cursors = {{"pointer", "p.png", "-1", ""}};
       },
       "Cursor \"pointer\" hotspot X must be an integer >= 0."},
      {"hotspot y",
       [](auto& f) {
         f.custom_cursor = true;
         f.cursors = {{"default", "d.png", "", "y"}};
       },
       "Cursor \"default\" hotspot Y must be an integer >= 0."},
      {"steam before cursor",
       [](auto& f) {
         // The steam id is still blank from the defaults and the cursor has no name. The steam
         // message wins, so that section is validated earlier.
         f.steam_enabled = true;
         f.custom_cursor = true;
         f.cursors = {{"", "p.png", "", ""}};
       },
       "Steam App ID must be a valid integer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("index.json", k_hand_edited);
    // A new default form for each row keeps one row's edit from leaking into the next.
    RuntimeConfigForm form = default_runtime_config();
    c.edit(form);
    auto st = save_runtime_config(dir.path(), form);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), c.message);
    // The comparison is byte for byte. Parsing and writing the file again would already turn 1.50
    // into 1.5 and change the spacing, so it catches a rewrite that alters no value.
    EXPECT_EQ(dir.read("index.json"), k_hand_edited);
  }
}

TEST(SaveRuntimeConfig, BrokenOrMissingFileIsReportedAndNotChanged) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no index.json
    std::string message_prefix;
  };
  // Parser and read errors carry a position or path after the prefix, so only the start of the
  // message is compared. An empty file is a parse error and not an empty object.
  const Case cases[] = {
      {"root is an array", "[1, 2]", "index.json root must be a JSON object."},
      {"root is a string", "\"x\"", "index.json root must be a JSON object."},
      {"not JSON", "{\"a\": }", "Failed to parse index.json: "},
      {"empty file", "", "Failed to parse index.json: "},
      {"trailing text", "{} x", "Failed to parse index.json: "},
      {"not UTF-8", "{\"a\": \"\xff\"}", "Failed to read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("index.json", c.contents);
    auto st = save_runtime_config(dir.path(), default_runtime_config());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full().substr(0, c.message_prefix.size()), c.message_prefix) << st.error().full();
    EXPECT_EQ(dir.read("index.json"), c.contents);
    auto loaded = load_runtime_config(dir.path());
    ASSERT_FALSE(loaded);
    // Loading must report the same text as saving for the same broken file, so the two have to
    // keep their read and parse errors in step.
    EXPECT_EQ(loaded.error().full(), st.error().full());
  }
}

TEST(SaveRuntimeConfig, ParseErrorNamesLineAndColumn) {
  TempDir dir;
  dir.write("index.json", "{\n  \"a\": tru\n}");
  auto st = save_runtime_config(dir.path(), default_runtime_config());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Failed to parse index.json: expected ident at line 3 column 0");
}

TEST(SaveRuntimeConfig, MissingFileIsNeverCreatedAndFormErrorsComeFirst) {
  TempDir dir;
  auto st = save_runtime_config(dir.path(), default_runtime_config());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "index.json not found in " + dir.path().string());
  EXPECT_FALSE(fs::exists(dir.path() / "index.json"));

  // A directory named index.json is treated like a missing file, with the same message, so the
  // path must lead to a file and not merely exist.
  fs::create_directory(dir.path() / "index.json");
  st = save_runtime_config(dir.path(), default_runtime_config());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "index.json not found in " + dir.path().string());

  // Both the directory and the form are unusable here. The form message comes back, which shows
  // that validation is finished before the file is looked for.
  auto form = default_runtime_config();
  form.app_name = "";
  st = save_runtime_config(dir.path() / "nowhere", form);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "App name cannot be empty.");
}

TEST(SaveRuntimeConfig, KeepsUnknownKeysAndTheirOrder) {
  TempDir dir;
  // The input mixes nested values, an escaped control character and several number forms. After
  // the rewrite values and escapes survive, but number spelling may not: 1.50 becomes 1.5, while
  // 1e-7 stays.
  dir.write("index.json",
            "{\"zeta\": {\"nested\": [1, 1.50, \"t\\u0001\"], \"n\": null},\n"
            " \"windowTitle\": \"Old\", \"A\": 1, \"steam\": {\"appId\": 1, \"extra\": true},\n"
            " \"B\": \"b\", \"C\": 1e-7, \"multiResAssetScales\": [2, 3], \"entry\": \"old\", \"D\": {}}");
  auto form = default_runtime_config();
  form.window_title = "  New Title ";
  // The size is checked as numbers but stored as text. Only the outer spaces go, so the file gets
  // "1920 X 1080" with its inner spaces and capital X.
  form.initial_surface_size = " 1920 X 1080 ";
  // A leading plus is accepted, and the value is written as the integer 3.
  form.frame_latency = "+3";
  form.multi_res_mode = "fixed";
  // A fixed scale of 1 is allowed, unlike a candidate scale of 1, and is written as the fraction
  // 1.0.
  form.fixed_scale = "1";
  // Blank pieces between commas are skipped, so this gives two scales, 1.5 and 2.0.
  form.candidate_scales = "1.5, , 2, ";
  form.background_color = "  ";
  // The text looks like JSON but is stored as a string, so its quotes are escaped in the file.
  // Only the outer spaces are trimmed.
  form.params = " {\"debug\": true} ";
  ASSERT_TRUE(save_runtime_config(dir.path(), form));
  // "steam" and "entry" are removed: each place is taken by the object's last member at that moment
  // (the appended "multiResAssets", then the appended "initialSurfaceSize").
  EXPECT_EQ(dir.read("index.json"),
            "{\n"
            "  \"zeta\": {\n"
            "    \"nested\": [\n"
            "      1,\n"
            "      1.5,\n"
            "      \"t\\u0001\"\n"
            "    ],\n"
            "    \"n\": null\n"
            "  },\n"
            "  \"windowTitle\": \"New Title\",\n"
            "  \"A\": 1,\n"
            "  \"multiResAssets\": 1.0,\n"
            "  \"B\": \"b\",\n"
            "  \"C\": 1e-7,\n"
            "  \"multiResAssetScales\": [\n"
            "    1.5,\n"
            "    2.0\n"
            "  ],\n"
            "  \"initialSurfaceSize\": \"1920 X 1080\",\n"
            "  \"D\": {},\n"
            "  \"desiredMaximumFrameLatency\": 3,\n"
            "  \"params\": \"{\\\"debug\\\": true}\"\n"
            "}\n");
}

TEST(SaveRuntimeConfig, RemovedKeyTakesLastMemberIntoItsPlace) {
  TempDir dir;
  // The defaults have steam off, so its key is removed. C, the last member, moves into the second
  // place, giving A, C, B instead of A, B, C.
  dir.write("index.json", R"({"A": 1, "steam": {"appId": 480}, "B": 2, "C": 3})");
  ASSERT_TRUE(save_runtime_config(dir.path(), default_runtime_config()));
  EXPECT_EQ(dir.read("index.json"), "{\n  \"A\": 1,\n  \"C\": 3,\n  \"B\": 2\n}\n");

  // A cursor switched on with no image removes the old value the same way.
  dir.write("index.json", R"({"cursor": {"pointer": "p.png"}, "A": 1, "B": 2})");
  auto form = default_runtime_config();
  form.custom_cursor = true;
  // The row has no image and is skipped, hotspot included. With no cursor left the key is removed,
  // and B moves from the end to the front.
  form.cursors = {{"pointer", " ", "1", "2"}};
  ASSERT_TRUE(save_runtime_config(dir.path(), form));
  EXPECT_EQ(dir.read("index.json"), "{\n  \"B\": 2,\n  \"A\": 1\n}\n");
}

TEST(SaveRuntimeConfig, OnlyChangedTitleIsWritten) {
  TempDir dir;
  // The title is present and differs, so it is replaced. Every other setting is absent and at its
  // default, so saving adds no further key.
  dir.write("index.json", R"({"windowTitle": "x"})");
  auto form = default_runtime_config();
  form.window_title = "My Game";
  ASSERT_TRUE(save_runtime_config(dir.path(), form));
  EXPECT_EQ(dir.read("index.json"), "{\n  \"windowTitle\": \"My Game\"\n}\n");
}

TEST(SaveRuntimeConfig, PresentKeysAreRewrittenEvenWithTheirDefault) {
  TempDir dir;
  dir.write("index.json", R"({"desiredMaximumFrameLatency": 2.0, "skipSplash": true, "backgroundColor": "red"})");
  auto form = default_runtime_config();
  // A blank colour is written as "transparent" because the key exists. If it were absent, the
  // blank value would add nothing.
  form.background_color = "";
  ASSERT_TRUE(save_runtime_config(dir.path(), form));
  // The fractional 2.0 is not the integer default, and present keys keep their place.
  EXPECT_EQ(dir.read("index.json"),
            "{\n  \"desiredMaximumFrameLatency\": 2,\n  \"skipSplash\": false,\n  \"backgroundColor\": "
            "\"transparent\"\n}\n");
}

TEST(SaveRuntimeConfig, CompositeValuesTakeTheirShapes) {
  // The edit is applied to the defaults and the result saved over an empty object, so the expected
  // text shows exactly the keys that the edit causes.
  struct Case {
    const char* name;
    std::function<void(RuntimeConfigForm&)> edit;
    std::string expected;  // the file after saving over "{}"
  };
  // A lone font with nothing but a path is a plain string; more fonts or extra details need an
  // array. Rows without a path are dropped, even with an alias. The kind "serif" is not written,
  // yet having been filled in it still leads to the array and object shape.
  const Case cases[] = {
      {"one font with only a path", [](auto& f) { f.fonts = {{" fonts/a.ttf ", " ", ""}}; },
       "{\n  \"fontFile\": \"fonts/a.ttf\"\n}\n"},
      {"fonts as an array",
       [](auto& f) { f.fonts = {{"fonts/cjk.otf", " CJK ", " cjk "}, {"", "skipped", ""}, {"fonts/b.otf", "", ""}}; },
       "{\n  \"fontFile\": [\n    {\n      \"path\": \"fonts/cjk.otf\",\n      \"alias\": \"CJK\",\n"
       "      \"kind\": \"cjk\"\n    },\n    \"fonts/b.otf\"\n  ]\n}\n"},
      {"unknown font kind", [](auto& f) { f.fonts = {{"fonts/a.otf", "", "serif"}}; },
       "{\n  \"fontFile\": [\n    {\n      \"path\": \"fonts/a.otf\"\n    }\n  ]\n}\n"},
      {"default cursor as a string",
       [](auto& f) {
         // The pointer row has no image and is dropped. What remains is one cursor named "default"
         // without a hotspot, the case that can be written as a bare string.
         f.custom_cursor = true;
         f.cursors = {{" default ", " c/d.png ", " ", ""}, {"pointer", " ", "", ""}};
       },
       "{\n  \"cursor\": \"c/d.png\"\n}\n"},
      {"named cursor as an object",
       [](auto& f) {
         // A single cursor under another name needs the object form, because a bare string would
         // lose the name.
         f.custom_cursor = true;
         f.cursors = {{"pointer", "c/p.png", "", ""}};
       },
       "{\n  \"cursor\": {\n    \"pointer\": \"c/p.png\"\n  }\n}\n"},
      {"hotspots and a repeated name",
       [](auto& f) {
         // The second "a" replaces the value of the first but keeps its place before "b". A blank
         // coordinate becomes 0 once the other one is given, so "4" and "" turn into [4, 0], and
         // "" and "+7" into [0, 7].
         f.custom_cursor = true;
         f.cursors = {{"a", "1.png", "", ""}, {"b", "2.png", "4", ""}, {"a", "3.png", "", "+7"}};
       },
       "{\n  \"cursor\": {\n    \"a\": {\n      \"src\": \"3.png\",\n      \"hotspot\": [\n        0,\n        7\n"
       "      ]\n    },\n    \"b\": {\n      \"src\": \"2.png\",\n      \"hotspot\": [\n        4,\n        0\n"
       "      ]\n    }\n  }\n}\n"},
      {"cursor on without images", [](auto& f) {
         // The switch is on but there is nothing to point it at, so no key is written. Saving
         // still succeeds.
         f.custom_cursor = true;
         f.cursors = {{"default", " ", "", ""}};
       },
       "{}\n"},
      {"cursor off keeps entries out", [](auto& f) { f.cursors = {{"default", "d.png", "", ""}}; }, "{}\n"},
      {"steam with id 0",
       [](auto& f) {
         // Zero is a valid id here, unlike for latency or scales. With steam on, all three members
         // are written, including the false one.
         f.steam_enabled = true;
         f.steam_app_id = " 0 ";
         f.steam_restart_through_client = true;
       },
       "{\n  \"steam\": {\n    \"appId\": 0,\n    \"required\": false,\n    \"restartThroughClient\": true\n  }\n}\n"},
      {"blank background left out while absent", [](auto& f) { f.background_color = " \t"; }, "{}\n"},
      {"fixed scale in another decimal form",
       [](auto& f) {
         // A leading plus, a missing digit before or after the point and an exponent are all
         // accepted: +.5e1 is 0.5 times 10, so 5.0, "5." is 5.0 and 0.25E1 is 2.5.
         f.multi_res_mode = "fixed";
         f.fixed_scale = " +.5e1 ";
         f.candidate_scales = "5., 0.25E1";
       },
       "{\n  \"multiResAssets\": 5.0,\n  \"multiResAssetScales\": [\n    5.0,\n    2.5\n  ]\n}\n"},
      {"auto mode and empty scales",
       [](auto& f) {
         // Both pieces of " , " are blank, leaving no scales. That differs from the default list,
         // so an empty array is written instead of omitting the key.
         f.multi_res_mode = "auto";
         f.candidate_scales = " , ";
       },
       "{\n  \"multiResAssets\": \"auto\",\n  \"multiResAssetScales\": []\n}\n"},
      {"unknown mode is off and scales keep their form",
       [](auto& f) {
         // The mode is compared with exact case, so "Auto" counts as off and adds no
         // multiResAssets. The scales are written regardless of the mode, in the order given and
         // not sorted.
         f.multi_res_mode = "Auto";
         f.candidate_scales = "2, 1.5";
       },
       "{\n  \"multiResAssetScales\": [\n    2.0,\n    1.5\n  ]\n}\n"},
      {"select texts as given",
       [](auto& f) {
         // The window state is written as it stands, trailing space included, while the entry text
         // is trimmed.
         f.window_state = "Fullscreen ";
         f.entry = " scenes/start ";
       },
       "{\n  \"windowState\": \"Fullscreen \",\n  \"entry\": \"scenes/start\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("index.json", "{}");
    auto form = default_runtime_config();
    c.edit(form);
    auto st = save_runtime_config(dir.path(), form);
    ASSERT_TRUE(st) << st.error().full();
    EXPECT_EQ(dir.read("index.json"), c.expected);
  }
}

TEST(RuntimeConfig, DefaultsRoundTrip) {
  TempDir dir;
  dir.write("index.json", "{}");
  // Saving the defaults over an empty object must add no key. Loading it then has to fill in the
  // same defaults, or an untouched form would change the project.
  ASSERT_TRUE(save_runtime_config(dir.path(), default_runtime_config()));
  EXPECT_EQ(dir.read("index.json"), "{}\n");
  auto loaded = load_runtime_config(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, default_runtime_config());
}

TEST(RuntimeConfig, EditedFormRoundTrips) {
  TempDir dir;
  dir.write("index.json", R"({"windowTitle": "kivo"})");
  RuntimeConfigForm form = default_runtime_config();
  // The form comes back equal only because its values are already in the shape that loading
  // produces: trimmed texts, lower-case selects and plain numbers.
  form.window_title = "Game";
  form.app_name = "game";
  form.initial_surface_size = "1920x1080";
  form.stage_size = "1920x1080";
  form.window_state = "maximized";
  form.window_resizable = true;
  form.background_color = "#000000";
  form.fonts = {{"fonts/a.otf", "A", "cjk"}, {"fonts/b.otf", "", ""}};
  form.multi_res_mode = "fixed";
  form.fixed_scale = "1.5";
  // The file holds 2.0 and 3.0, and loading turns them back into "2" and "3", joined with a comma
  // and a space. Another spelling such as "1.5,2" would save but not compare equal.
  form.candidate_scales = "1.5, 2, 3";
  form.multi_res_asset_policy = "balanced";
  form.enable_msaa = form.enable_mipmaps = form.enable_gamepads = form.skip_splash = form.show_fps = true;
  form.steam_enabled = true;
  form.steam_app_id = "480";
  form.steam_required = true;
  form.custom_cursor = true;
  // The default cursor is listed first and the others by name, the order in which loading returns
  // them.
  form.cursors = {{"default", "d.png", "1", "2"}, {"pointer", "p.png", "", ""}};
  form.entry_filename = "main.js";
  form.entry = "start";
  form.autorun = "native-only";
  form.backend = "vulkan";
  form.present_mode = "autovsync";
  form.frame_latency = "3";
  form.params = "--x";
  ASSERT_TRUE(save_runtime_config(dir.path(), form));
  auto loaded = load_runtime_config(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, form);
}

TEST(RuntimeConfig, LoaderOverlaysAcceptedTypesOnly) {
  auto parse = [](const char* text) { return nlohmann::ordered_json::parse(text); };
  {
    // A mistyped value is ignored without an error and affects only its own key. Even "steam":
    // true does not switch steam on, since an object is expected.
    SCOPED_TRACE("mistyped keys keep their defaults");
    auto form = runtime_config_from_index(parse(
        R"({"windowTitle": 1, "initialSurfaceSize": {}, "multiResAssets": true, "fontFile": [1, 2],
            "steam": true, "cursor": {"default": 3}, "desiredMaximumFrameLatency": 2.5, "params": {"a": 1}})"));
    EXPECT_EQ(form, default_runtime_config());
  }
  {
    SCOPED_TRACE("texts, numbers and lower-cased selects");
    // Several of these values load although saving would refuse them, so a form taken straight
    // from a file is not necessarily valid.
    auto form = runtime_config_from_index(parse(
        R"({"windowTitle": " My Game ", "windowState": "FullScreen", "backend": "VULKAN",
            "multiResAssets": 2, "multiResAssetScales": [1.5, "x", 2], "desiredMaximumFrameLatency": 0,
            "steam": {"appId": "480"}, "fontFile": [{"alias": "A", "kind": "CJK"}]})"));
    EXPECT_EQ(form.window_title, " My Game ");
    EXPECT_EQ(form.window_state, "fullscreen");
    EXPECT_EQ(form.backend, "vulkan");
    EXPECT_EQ(form.multi_res_mode, "fixed");
    EXPECT_EQ(form.fixed_scale, "2");
    // The string "x" is skipped and the numbers around it are kept. They are printed in short
    // form, so 2 gives "2" and not "2.0".
    EXPECT_EQ(form.candidate_scales, "1.5, 2");
    // Loading checks only that the latency is an integer. The minimum of 1 is enforced when
    // saving.
    EXPECT_EQ(form.frame_latency, "0");
    EXPECT_TRUE(form.steam_enabled);
    // The steam object alone switches steam on. Its id is a string and not a number, so it stays
    // blank, and saving this form would ask for a valid id.
    EXPECT_EQ(form.steam_app_id, "");
    // A font without a path is kept as a row with an empty path, so its alias is still there to be
    // completed. Its kind is lower-cased like the selects.
    EXPECT_EQ(form.fonts, (std::vector<FontEntry>{{"", "A", "cjk"}}));
  }
  {
    SCOPED_TRACE("modes and empty scales");
    EXPECT_EQ(runtime_config_from_index(parse(R"({"multiResAssets": "auto"})")).multi_res_mode, "auto");
    // The mode keeps its case, unlike windowState and backend above, so "AUTO" is an unknown text
    // and means off.
    EXPECT_EQ(runtime_config_from_index(parse(R"({"multiResAssets": "AUTO"})")).multi_res_mode, "off");
    EXPECT_EQ(runtime_config_from_index(parse(R"({"multiResAssets": 0.75})")).fixed_scale, "0.75");
    EXPECT_EQ(runtime_config_from_index(parse(R"({"multiResAssetScales": []})")).candidate_scales, "");
  }
  {
    SCOPED_TRACE("cursors: default first, then by name");
    // Hotspot coordinates are judged one by one: [-1, 2] loses only the -1. An array that does not
    // have two elements is ignored as a whole, as for "text". The entry "bad" is neither string
    // nor object and is dropped, while "a" stays without an image.
    auto form = runtime_config_from_index(parse(
        R"({"cursor": {"pointer": "p.png", "a": {"hotspot": [-1, 2]}, "default": {"src": "d.png", "hotspot": [3, 4]},
                       "text": {"src": "t.png", "hotspot": [1, 2, 3]}, "bad": 5}})"));
    EXPECT_TRUE(form.custom_cursor);
    EXPECT_EQ(form.cursors, (std::vector<CursorEntry>{{"default", "d.png", "3", "4"},
                                                      {"a", "", "", "2"},
                                                      {"pointer", "p.png", "", ""},
                                                      {"text", "t.png", "", ""}}));
    // A bare string stands for the cursor named "default", the reverse of how saving writes that
    // case.
    auto single = runtime_config_from_index(parse(R"({"cursor": "c.png"})"));
    EXPECT_EQ(single.cursors, (std::vector<CursorEntry>{{"default", "c.png", "", ""}}));
    // An empty object holds no cursor, so the switch stays off.
    EXPECT_FALSE(runtime_config_from_index(parse(R"({"cursor": {}})")).custom_cursor);
  }
}

TEST(RuntimeConfig, IntegerDefaultDiffersFromFractional) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // The JSON library compares 2.0 and 2 as equal, so the helper must also look at the number type.
  // Otherwise this key would be left out and a fraction would pass for the integer default.
  set_index_key_unless_default(object, "n", 2.0, 2);
  set_index_key_unless_default(object, "m", 2, 2);
  // Arrays that match their default element by element, with the same number types, are left out
  // too. Only "n" remains in the object.
  set_index_key_unless_default(object, "s", nlohmann::ordered_json::array({1.5, 2.0}),
                               nlohmann::ordered_json::array({1.5, 2.0}));
  EXPECT_EQ(object.dump(), R"({"n":2.0})");
}

}  // namespace
}  // namespace kivo
