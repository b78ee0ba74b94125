/*
 * Tests the runtime dialog's state against index.json on disk: what opening loads, how the click
 * handlers change it and what saving writes or refuses. A fixture opens a project for each test;
 * its helper rewrites index.json and opens the dialog on it, after which a test edits the state in
 * place and calls the save handler. Tables of small functions cover the loading and validation
 * rules. The state belongs to the app and outlasts the dialog, so tests can set it before opening
 * and read it after a failure.
 */
#include "gui/app/dialogs/runtime_config_actions.hpp"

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

// Flattens the font rows to `path|alias|kind`, so a whole list can be compared in one check.
// `b.otf||odd` is a row without an alias.
std::vector<std::string> font_texts(const RuntimeConfigDialogState& s) {
  std::vector<std::string> out;
  for (const auto& r : s.font_rows) out.push_back(r.path->content() + "|" + r.alias->content() + "|" + r.kind);
  return out;
}

// Joins each cursor row as name, source, hotspot X and hotspot Y. Empty parts keep their bars, so
// `c|||2` is a row with a name and a Y value but neither source nor X.
std::vector<std::string> cursor_texts(const RuntimeConfigDialogState& s) {
  std::vector<std::string> out;
  for (const auto& r : s.cursor_rows) {
    out.push_back(r.name->content() + "|" + r.source->content() + "|" + r.hotspot_x->content() + "|" +
                  r.hotspot_y->content());
  }
  return out;
}

// Gives each test its own harness with an open project called game. `app` points into the harness
// and is null until `SetUp` has run, so `s()` must not be used earlier.
class RuntimeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &h.start();
    dir = h.make_project("game");
    app->open_project(dir);
  }
  // The project is already open when index.json is rewritten, so the dialog has to read the file
  // itself to show the new values. Whether it opened is left for the caller to check.
  void open_with(const std::string& index_json) {
    h.root.write("game/index.json", index_json);
    open_runtime_config_dialog(*app);
  }
  RuntimeConfigDialogState& s() { return app->runtime_dialog; }

  AppHarness h;
  DevtoolApp* app = nullptr;
  fs::path dir;
};

TEST_F(RuntimeDialog, EmptyObjectOpensWithEveryDefault) {
  // Leaves a popup open, the advanced part unfolded and an old error in place, to show that
  // opening resets all three.
  app->open_popup = popup::project_menu;
  s().advanced_open = true;
  s().error = "old";
  open_with("{}");
  ASSERT_EQ(app->open_dialog, DialogKind::runtime_config);
  EXPECT_EQ(app->open_popup, popup::none);
  EXPECT_FALSE(s().advanced_open);
  EXPECT_FALSE(s().error);
  EXPECT_EQ(s().window_title->content(), "kivo");
  EXPECT_EQ(s().app_name->content(), "kivo");
  EXPECT_EQ(s().window_size->content(), "1280x720");
  EXPECT_EQ(s().stage_size->content(), "1280x720");
  EXPECT_EQ(s().window_state, "idle");
  EXPECT_EQ(s().background->content(), "transparent");
  EXPECT_EQ(font_texts(s()), (std::vector<std::string>{"fonts/default.otf||"}));
  EXPECT_EQ(s().multi_res_mode, "off");
  EXPECT_EQ(s().fixed_scale->content(), "2");
  EXPECT_EQ(s().scales->content(), "1.5, 2");
  EXPECT_EQ(s().multi_res_policy, "quality");
  EXPECT_TRUE(s().cursor_rows.empty());
  EXPECT_FALSE(s().custom_cursor || s().steam || s().resizable || s().show_fps);
  EXPECT_EQ(s().entry_script->content(), "index.js");
  EXPECT_EQ(s().frame_latency->content(), "2");
  EXPECT_EQ(s().autorun, "all");
  EXPECT_EQ(s().rendering_backend, "auto");
  EXPECT_EQ(s().present_mode, "recommended");
  EXPECT_EQ(s().window_title->placeholder(), "My Visual Novel") << "the inputs keep their placeholders";
  // The cursor stands behind the four letters of the loaded title.
  EXPECT_EQ(s().window_title->cursor_offset(), 4u);
}

// One index.json text and the checks on the state it gives. Fields that `check` does not mention
// are not compared.
struct OverlayCase {
  std::string index_json;
  std::function<void(const RuntimeConfigDialogState&)> check;
};

TEST_F(RuntimeDialog, OverlayRules) {
  using S = const RuntimeConfigDialogState&;
  // A value of an unusable type leaves its field at the default and does not stop the opening.
  // Choice texts such as the backend are turned to lower case, but multiResAssets is matched
  // exactly, so AUTO ends up as off. A font list without a usable entry falls back to the default
  // row; in a mixed list just the unusable entries drop out, and an object without a path still
  // gives a row. A frame latency of 0 is loaded as it stands, while 2.5 and -1 give the default of
  // 2.
  const std::vector<OverlayCase> cases = {
      {R"({"windowState": "FullScreen", "windowTitle": " My Game "})",
       [](S s) {
         // The window state is turned to lower case, while the title keeps its outer spaces.
         EXPECT_EQ(s.window_state, "fullscreen");
         EXPECT_EQ(s.window_title->content(), " My Game ");
       }},
      {R"({"appName": "vn", "initialSurfaceSize": "800x600", "stageSize": {"w": 1}, "windowResizable": true,
           "backgroundColor": "#000"})",
       [](S s) {
         EXPECT_EQ(s.app_name->content(), "vn");
         EXPECT_EQ(s.window_size->content(), "800x600");
         // An object is no size text, so the stage size stays at its default although the window
         // size beside it is taken.
         EXPECT_EQ(s.stage_size->content(), "1280x720");
         EXPECT_TRUE(s.resizable);
         EXPECT_EQ(s.background->content(), "#000");
       }},
      {R"({"windowResizable": "yes", "windowTitle": 3})",
       [](S s) {
         // The text yes is no boolean and 3 is no string, so both fields keep their defaults.
         EXPECT_FALSE(s.resizable);
         EXPECT_EQ(s.window_title->content(), "kivo");
       }},
      {R"({"multiResAssets": 2})",
       [](S s) {
         // A bare number selects fixed mode and becomes the scale. Since 2 is the default scale
         // too, it takes the 1.5 of the next case to show that the value is really read.
         EXPECT_EQ(s.multi_res_mode, "fixed");
         EXPECT_EQ(s.fixed_scale->content(), "2");
       }},
      {R"({"multiResAssets": 1.5})", [](S s) { EXPECT_EQ(s.fixed_scale->content(), "1.5"); }},
      {R"({"multiResAssets": "auto"})", [](S s) { EXPECT_EQ(s.multi_res_mode, "auto"); }},
      {R"({"multiResAssets": "AUTO"})", [](S s) { EXPECT_EQ(s.multi_res_mode, "off"); }},
      {R"({"multiResAssets": "fixed"})", [](S s) { EXPECT_EQ(s.multi_res_mode, "off"); }},
      {R"({"multiResAssets": true})", [](S s) { EXPECT_EQ(s.multi_res_mode, "off"); }},
      {R"({"multiResAssetScales": [1.5, "x", 2], "multiResAssetPolicy": "Balanced"})",
       [](S s) {
         // The text x is skipped and the numbers are joined with a comma and a space. An empty
         // list, as in the next case, gives an empty text and not the default scales.
         EXPECT_EQ(s.scales->content(), "1.5, 2");
         EXPECT_EQ(s.multi_res_policy, "balanced");
       }},
      {R"({"multiResAssetScales": []})", [](S s) { EXPECT_EQ(s.scales->content(), ""); }},
      {R"({"fontFile": []})", [](S s) { EXPECT_EQ(font_texts(s), (std::vector<std::string>{"fonts/default.otf||"})); }},
      {R"({"fontFile": [1, 2]})",
       [](S s) { EXPECT_EQ(font_texts(s), (std::vector<std::string>{"fonts/default.otf||"})); }},
      {R"({"fontFile": "fonts/a.ttf"})", [](S s) { EXPECT_EQ(font_texts(s), (std::vector<std::string>{"fonts/a.ttf||"})); }},
      {R"({"fontFile": [{"alias": "A", "kind": "CJK"}]})",
       [](S s) { EXPECT_EQ(font_texts(s), (std::vector<std::string>{"|A|cjk"})); }},
      {R"({"fontFile": ["a.otf", {"path": "b.otf", "kind": "odd"}, 7]})",
       [](S s) { EXPECT_EQ(font_texts(s), (std::vector<std::string>{"a.otf||", "b.otf||odd"})); }},
      {R"({"cursor": {"pointer": "p.png", "default": {"src": "d.png", "hotspot": [3, 4]}}})",
       [](S s) {
         // The rows are sorted by name although the file has pointer first. A plain text as the
         // value is taken as the source, with no hotspot.
         EXPECT_TRUE(s.custom_cursor);
         EXPECT_EQ(cursor_texts(s), (std::vector<std::string>{"default|d.png|3|4", "pointer|p.png||"}));
       }},
      {R"({"cursor": {}})",
       [](S s) {
         // Without a usable state the custom cursor stays off; a state whose value is a number, as
         // in the next case, does not count either.
         EXPECT_FALSE(s.custom_cursor);
         EXPECT_TRUE(s.cursor_rows.empty());
       }},
      {R"({"cursor": {"a": 1}})", [](S s) { EXPECT_FALSE(s.custom_cursor); }},
      {R"({"cursor": "c.png"})",
       [](S s) {
         // A plain text in place of the object becomes the source of a single state named default.
         EXPECT_TRUE(s.custom_cursor);
         EXPECT_EQ(cursor_texts(s), (std::vector<std::string>{"default|c.png||"}));
       }},
      {R"({"cursor": {"b": {"hotspot": [1]}, "a": {"hotspot": [1, 2, 3]}, "ab": {"hotspot": "1,2"},
                      "c": {"hotspot": [-1, 2]}, "d": {"hotspot": [1.5, 2]}}})",
       [](S s) {
         // A hotspot is read when it has exactly two items, and its items are judged separately:
         // -1 and 1.5 are dropped while the 2 beside them is kept. The rows exist even without a
         // source.
         EXPECT_EQ(cursor_texts(s),
                   (std::vector<std::string>{"a|||", "ab|||", "b|||", "c|||2", "d|||2"}));
       }},
      {R"({"steam": {}})",
       [](S s) {
         // An empty object is enough to switch Steam on, unlike the plain true of the next case.
         EXPECT_TRUE(s.steam);
         EXPECT_EQ(s.steam_app_id->content(), "");
         EXPECT_FALSE(s.steam_required || s.steam_restart);
       }},
      {R"({"steam": true})", [](S s) { EXPECT_FALSE(s.steam); }},
      {R"({"steam": {"appId": "480", "required": true}})",
       [](S s) {
         // The app ID has to be a number in the file, so the text 480 is ignored, but the flag
         // beside it still counts.
         EXPECT_EQ(s.steam_app_id->content(), "");
         EXPECT_TRUE(s.steam_required);
       }},
      {R"({"steam": {"appId": 480, "restartThroughClient": true}})",
       [](S s) {
         EXPECT_EQ(s.steam_app_id->content(), "480");
         EXPECT_TRUE(s.steam_restart);
       }},
      {R"({"enableMSAA": true, "enableMipmaps": true, "enableGamepads": true, "skipSplash": true, "showFPS": true})",
       [](S s) { EXPECT_TRUE(s.multisampling && s.mipmaps && s.gamepads && s.skip_splash && s.show_fps); }},
      {R"({"entryFilename": "main.js", "entry": "scene", "autorun": "Native-Only", "backend": "Vulkan",
           "presentMode": "AutoVsync", "params": "--x"})",
       [](S s) {
         // File name, entry and parameters are kept as written, while autorun, backend and present
         // mode are turned to lower case.
         EXPECT_EQ(s.entry_script->content(), "main.js");
         EXPECT_EQ(s.entry_redirect->content(), "scene");
         EXPECT_EQ(s.autorun, "native-only");
         EXPECT_EQ(s.rendering_backend, "vulkan");
         EXPECT_EQ(s.present_mode, "autovsync");
         EXPECT_EQ(s.parameters->content(), "--x");
       }},
      {R"({"backend": "software"})", [](S s) { EXPECT_EQ(s.rendering_backend, "software"); }},
      {R"({"desiredMaximumFrameLatency": 3})", [](S s) { EXPECT_EQ(s.frame_latency->content(), "3"); }},
      {R"({"desiredMaximumFrameLatency": 0})", [](S s) { EXPECT_EQ(s.frame_latency->content(), "0"); }},
      {R"({"desiredMaximumFrameLatency": 2.5})", [](S s) { EXPECT_EQ(s.frame_latency->content(), "2"); }},
      {R"({"desiredMaximumFrameLatency": -1})", [](S s) { EXPECT_EQ(s.frame_latency->content(), "2"); }},
      {R"({"params": {"a": 1}})", [](S s) { EXPECT_EQ(s.parameters->content(), ""); }},
  };
  // The cases share one app, so an opening must also wipe what the case before it loaded. The
  // second case, for example, sets the resizable flag, and the third expects it to be off again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index_json);
    open_with(c.index_json);
    ASSERT_EQ(app->open_dialog, DialogKind::runtime_config);
    c.check(s());
  }
}

TEST_F(RuntimeDialog, OpeningFailuresKeepTheDialogClosed) {
  struct Case {
    std::optional<std::string> index_json;  // none: index.json removed
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[1]", "index.json root must be a JSON object."},
      {"", "Failed to parse index.json: EOF while parsing a value at line 1 column 0"},
      {std::nullopt, "index.json not found in " + (h.root.path() / "game").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Marks the state so that a partly applied load would show: a failed opening must leave this
    // title in place.
    s().window_title->set_text_from_string("kept");
    // An empty text is still a value here and is written as an empty file; having no value removes
    // the file.
    if (c.index_json) {
      h.root.write("game/index.json", *c.index_json);
    } else {
      fs::remove(dir / "index.json");
    }
    open_runtime_config_dialog(*app);
    EXPECT_EQ(app->open_dialog, DialogKind::none);
    EXPECT_EQ(last_log(h), "error: " + c.error);
    EXPECT_EQ(s().window_title->content(), "kept");
  }

  // Needs a harness of its own, because the fixture's app already has a project open.
  AppHarness fresh;
  auto& other = fresh.start();
  open_runtime_config_dialog(other);
  EXPECT_EQ(last_log(fresh), "warn: Open a project first.");
  EXPECT_EQ(other.open_dialog, DialogKind::none);
}

// One session through the select, font and cursor handlers, in which the steps build on the rows
// left by the ones before. Nothing is saved, so the reopening at the end has to bring back the
// three fonts of the file.
TEST_F(RuntimeDialog, SelectsRowsAndHiddenValues) {
  open_with(R"({"fontFile": ["a.otf", "b.otf", "c.otf"]})");
  on_runtime_select_toggle(*app, popup::window_state);
  EXPECT_EQ(app->open_popup, popup::window_state);
  on_runtime_select_toggle(*app, popup::multi_res_mode);
  EXPECT_EQ(app->open_popup, popup::multi_res_mode) << "one click moves to the other list";
  on_runtime_select_toggle(*app, popup::multi_res_mode);
  EXPECT_EQ(app->open_popup, popup::none);
  // The field to set is passed as a pointer to member, so the same handler can serve different
  // selects.
  on_runtime_option_click(*app, &RuntimeConfigDialogState::window_state, "maximized");
  EXPECT_EQ(s().window_state, "maximized");

  // The font kind lists share one popup id and are told apart by the row. A click on row 1 while
  // the list of row 0 is open moves the popup, and a second click on row 1 closes it.
  on_font_kind_select_toggle(*app, 0);
  EXPECT_EQ(app->open_popup, popup::font_kind);
  on_font_kind_select_toggle(*app, 1);
  EXPECT_EQ(app->open_popup, popup::font_kind);
  EXPECT_EQ(app->open_popup_row, 1u);
  on_font_kind_select_toggle(*app, 1);
  EXPECT_EQ(app->open_popup, popup::none);
  on_font_kind_option_click(*app, "western", 1);
  // There is no row 9, so this click must change nothing.
  on_font_kind_option_click(*app, "cjk", 9);
  EXPECT_EQ(font_texts(s()), (std::vector<std::string>{"a.otf||", "b.otf||western", "c.otf||"}));

  on_font_row_delete(*app, 0);
  EXPECT_EQ(font_texts(s()), (std::vector<std::string>{"b.otf||western", "c.otf||"}));
  // Index 5 is out of range and ignored; the delete after it removes b.otf and leaves a single
  // row.
  on_font_row_delete(*app, 5);
  on_font_row_delete(*app, 0);
  const auto notifies = app->notify_count();
  on_font_row_delete(*app, 0);
  EXPECT_EQ(app->notify_count(), notifies) << "the last font row stays, without a redraw";
  EXPECT_EQ(font_texts(s()), (std::vector<std::string>{"c.otf||"}));
  on_add_font_row(*app);
  EXPECT_EQ(font_texts(s()), (std::vector<std::string>{"c.otf||", "||"}));
  EXPECT_EQ(s().font_rows[1].path->placeholder(), "fonts/default.otf");
  EXPECT_EQ(s().font_rows[1].alias->placeholder(), "Alias");

  // Switching the custom cursor on with no rows adds one named default. Switching it off keeps
  // that row, so switching it on again adds no second one.
  on_custom_cursor_toggle(*app);
  EXPECT_EQ(cursor_texts(s()), (std::vector<std::string>{"default|||"}));
  on_custom_cursor_toggle(*app);
  on_custom_cursor_toggle(*app);
  EXPECT_EQ(cursor_texts(s()), (std::vector<std::string>{"default|||"}));
  // Rows added to a list that already has some are named pointer, and the same name may occur
  // twice. Added to an empty list, as further down, the row is named default.
  on_add_cursor_state_click(*app);
  on_add_cursor_state_click(*app);
  EXPECT_EQ(cursor_texts(s()), (std::vector<std::string>{"default|||", "pointer|||", "pointer|||"}));
  EXPECT_EQ(s().cursor_rows[0].source->placeholder(), "cursors/default.png");
  // Index 0 is deleted three times because the remaining rows move up. Unlike the font rows, the
  // cursor rows may all go, and the custom cursor flag still stays on.
  for (int i = 0; i < 3; ++i) on_cursor_row_delete(*app, 0);
  EXPECT_TRUE(s().cursor_rows.empty());
  EXPECT_TRUE(s().custom_cursor);
  on_add_cursor_state_click(*app);
  EXPECT_EQ(cursor_texts(s()), (std::vector<std::string>{"default|||"}));

  // Hidden rows keep their values for Save.
  on_runtime_flag_toggle(*app, &RuntimeConfigDialogState::steam);
  s().steam_app_id->set_text_from_string("480");
  on_runtime_flag_toggle(*app, &RuntimeConfigDialogState::steam);
  EXPECT_EQ(runtime_form_from_dialog(s()).steam_app_id, "480");
  on_runtime_option_click(*app, &RuntimeConfigDialogState::multi_res_mode, "auto");
  s().scales->set_text_from_string("3");
  on_runtime_option_click(*app, &RuntimeConfigDialogState::multi_res_mode, "off");
  EXPECT_EQ(runtime_form_from_dialog(s()).candidate_scales, "3");

  // Reopening replaces every edit with the file.
  open_runtime_config_dialog(*app);
  EXPECT_EQ(font_texts(s()), (std::vector<std::string>{"a.otf||", "b.otf||", "c.otf||"}));
  EXPECT_FALSE(s().custom_cursor);
}

// Each case of the table spoils a freshly loaded form and saves it. The message must appear in
// both the dialog and the log, with the dialog still open and the bytes of the file unchanged.
TEST_F(RuntimeDialog, InvalidFormsGiveTheirFirstMessageAndKeepTheFile) {
  using D = RuntimeConfigDialogState&;
  struct Case {
    std::function<void(D)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](D d) {
         // Three fields are wrong at once and the title's message is the one shown, so the title
         // is checked before the app name and the frame latency.
         d.window_title->set_text_from_string("  ");
         d.app_name->set_text_from_string("");
         d.frame_latency->set_text_from_string("0");
       },
       "Window title cannot be empty."},
      {[](D d) { d.app_name->set_text_from_string(" "); }, "App name cannot be empty."},
      {[](D d) { d.entry_script->set_text_from_string(""); }, "Entry script cannot be empty."},
      {[](D d) { d.window_size->set_text_from_string("1280*720"); },
       "Window size must be formatted as <width>x<height> (e.g. 1280x720)."},
      {[](D d) { d.window_size->set_text_from_string("0x720"); }, "Window size dimensions must be greater than zero."},
      {[](D d) { d.window_size->set_text_from_string("-1x720"); }, "Window size width must be a positive integer."},
      {[](D d) { d.stage_size->set_text_from_string("1920xabc"); }, "Stage size height must be a positive integer."},
      {[](D d) { d.frame_latency->set_text_from_string("0"); }, "Frame latency must be at least 1."},
      {[](D d) { d.frame_latency->set_text_from_string(""); }, "Frame latency must be a positive integer (e.g. 2)."},
      {[](D d) {
         // Clears the path in every row, because a single remaining path would satisfy the rule in
         // the message.
         for (auto& r : d.font_rows) r.path->set_text_from_string("");
       },
       "At least one font file path is required."},
      {[](D d) {
         d.multi_res_mode = "fixed";
         d.fixed_scale->set_text_from_string("x");
       },
       "Fixed multi-res scale must be a positive number."},
      {[](D d) {
         d.multi_res_mode = "fixed";
         d.fixed_scale->set_text_from_string("0");
       },
       "Fixed multi-res scale must be greater than zero."},
      {[](D d) { d.scales->set_text_from_string("1.5, a"); }, "Invalid multiResAssetScales number: \"a\"."},
      {[](D d) { d.scales->set_text_from_string("1, 2"); },
       "multiResAssetScales entries must be positive numbers other than 1."},
      {[](D d) { d.steam = true; }, "Steam App ID must be a valid integer."},
      {[](D d) {
         d.custom_cursor = true;
         // The four texts are name, source, hotspot X and hotspot Y, in this order.
         d.cursor_rows.push_back(make_cursor_row({"", "", "", ""}));
         d.cursor_rows.push_back(make_cursor_row({"", "c.png", "", ""}));
       },
       "Cursor state name cannot be empty (e.g. default, pointer)."},
      {[](D d) {
         d.custom_cursor = true;
         d.cursor_rows.push_back(make_cursor_row({"hand", "c.png", "-1", ""}));
       },
       "Cursor \"hand\" hotspot X must be an integer >= 0."},
      {[](D d) {
         d.custom_cursor = true;
         // 70000 is not negative and still gets this message, so the accepted range has an upper
         // end below it.
         d.cursor_rows.push_back(make_cursor_row({"hand", "c.png", "1", "70000"}));
       },
       "Cursor \"hand\" hotspot Y must be an integer >= 0."},
  };
  // A successful save writes indented text with a final line break. This text has neither, so even
  // a rewrite with equal content would change the bytes.
  const std::string original = "{\"windowTitle\": \"T\",  \"zz\": [1,2]}";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].error);
    // Writes and loads the file again for each case, so that the edits of one do not leak into the
    // next.
    open_with(original);
    cases[i].edit(s());
    on_runtime_config_save(*app);
    EXPECT_EQ(s().error, cases[i].error);
    EXPECT_EQ(last_log(h), "error: " + cases[i].error);
    EXPECT_EQ(app->open_dialog, DialogKind::runtime_config);
    EXPECT_EQ(file_bytes(dir / "index.json"), original);
  }

  // index.json removed while the dialog was open.
  open_with(original);
  // Saving does not recreate a file that has gone; it reports the missing file and keeps the
  // dialog open.
  fs::remove(dir / "index.json");
  on_runtime_config_save(*app);
  EXPECT_EQ(s().error, "index.json not found in " + dir.string());
  EXPECT_EQ(app->open_dialog, DialogKind::runtime_config);
}

TEST_F(RuntimeDialog, ValidSaveKeepsUnknownKeysRefreshesAndChecksAssets) {
  // The unknown keys stand on both sides of the title and are not in text order, so the output
  // shows whether the existing members keep their places.
  open_with(R"({"zeta": {"keep": true}, "windowTitle": "Old", "alpha": [1, 2.5]})");
  s().window_title->set_text_from_string("New Title");
  // Spaces around the x have to be accepted, since this save must succeed.
  s().window_size->set_text_from_string("1280 x 720");
  on_runtime_option_click(*app, &RuntimeConfigDialogState::multi_res_mode, "auto");
  const auto before = h.log().size();
  on_runtime_config_save(*app);
  ASSERT_EQ(app->open_dialog, DialogKind::none) << s().error.value_or("");
  EXPECT_FALSE(s().error);
  EXPECT_EQ(app->open_popup, popup::none);
  auto text = file_bytes(dir / "index.json").value_or("");
  // `rfind` with position 0 can match just at the very start, which makes this a starts-with test.
  // The members that follow alpha in the saved file are not compared.
  EXPECT_EQ(text.rfind("{\n  \"zeta\": {\n    \"keep\": true\n  },\n  \"windowTitle\": \"New Title\",\n"
                       "  \"alpha\": [\n    1,\n    2.5\n  ],\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.back(), '\n');
  ASSERT_TRUE(app->project.info);
  EXPECT_EQ(app->project.info->index.window_title, "New Title");
  const auto lines = h.log();
  // The save must add at least two lines. The asset check reports first and the success message
  // comes last.
  ASSERT_GE(lines.size(), before + 2);
  EXPECT_EQ(lines.back(), "success: Runtime configuration (index.json) saved.");
  EXPECT_EQ(lines[lines.size() - 2], "info: Multi-resolution asset check passed.");
  EXPECT_EQ(app->status_text, "Runtime configuration (index.json) saved.");

  // The saved file opens again with what was saved.
  open_runtime_config_dialog(*app);
  EXPECT_EQ(s().window_title->content(), "New Title");
  EXPECT_EQ(s().multi_res_mode, "auto");
}

// Repeats the save on a tmpfs that refuses writes, once because it is read-only and once because
// it is full. The dialog must stay open with the system's reason in its error, and index.json must
// keep its old bytes.
TEST_F(RuntimeDialog, FailedWritesKeepTheFile) {
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "full disk" : "read-only folder");
    // Both rounds use the fixture's single harness, so each gets a folder of its own.
    const fs::path folder = h.root.path() / (full_disk ? "full" : "ro");
    // Goes out of scope at the end of each round, which unmounts the folder before the fixture's
    // harness is destroyed.
    test::MountedFolder mount(folder, "256k");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << mount.error();
    const std::string original = "{\"windowTitle\": \"Kept\", \"x\": 1}";
    // Written after mounting, so the file lands on the tmpfs and not in the folder beneath it, and
    // before the space or the write access is taken away.
    h.root.write(folder.filename() / "index.json", original);
    if (full_disk) {
      mount.fill();
    } else {
      ASSERT_TRUE(mount.make_read_only());
    }
    // Takes the place of the project that `SetUp` opened, so the dialog reads and saves index.json
    // on the tmpfs.
    app->open_project(folder);
    open_runtime_config_dialog(*app);
    ASSERT_EQ(app->open_dialog, DialogKind::runtime_config);
    s().window_title->set_text_from_string("Changed");
    on_runtime_config_save(*app);
    EXPECT_EQ(app->open_dialog, DialogKind::runtime_config);
    ASSERT_TRUE(s().error);
    EXPECT_NE(s().error->find(full_disk ? "No space left on device" : "Read-only file system"), std::string::npos)
        << *s().error;
    EXPECT_EQ(file_bytes(folder / "index.json"), original);
  }
}

}  // namespace
}  // namespace kivo::gui
