/*
 * Drives the debug page's click handlers and checks the requests sent, the state kept and the
 * lines logged. A test scripts the fake session's reply, calls a handler, then drains the UI queue
 * until the result shows in the state or the log, since a reply may be handled after the click
 * returns. The log size is noted first, so that only lines added later are compared. Saving a
 * picture and the small handlers finish within the call, so their results are checked at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/actions/actions_fixture.hpp"
#include "gui/app/actions/screenshot_file.hpp"
#include "service/util/base64.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;

using test::ActionsFixture;
using test::FakeSession;
using Lines = std::vector<std::string>;

// An app holding a fake session whose replies come from `reply`.
struct PageFixture : ActionsFixture {
  // The base constructor has already started the app, so app() can be used here. The session goes
  // straight into the state: no start has to run and no session events arrive.
  PageFixture() {
    session = std::make_shared<FakeSession>();
    app().debug.session = session;
  }
  // Replaces the earlier reply function, which lets a test change the answer between two clicks.
  void reply(std::function<Result<json::Value>(const std::string&, const json::Value&)> fn) {
    session->reply = std::move(fn);
  }
  // Parses the text once; the lambda owns the value and gives a copy to each request, whatever its
  // name or arguments.
  void reply_json(const char* text) {
    json::Value v = json::Value::parse(text);
    reply([v](const std::string&, const json::Value&) -> Result<json::Value> { return v; });
  }
  std::shared_ptr<FakeSession> session;
};

TEST(DebugPageActions, EvalResultForms) {
  struct Case {
    const char* reply;
    const char* shown;
  };
  // A present `value` wins over `repr`, even when it is null, and is shown as JSON: a string keeps
  // its quotes and an object is indented by two spaces. Without `value`, a string `repr` is shown
  // as it stands, and a missing or non-string one gives "undefined".
  const Case cases[] = {
      {R"({"value": null})", "null"},
      {R"({"value": "hi", "repr": "'hi'"})", "\"hi\""},
      {R"({"value": {"a": [1, 2]}})", "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {R"({"repr": "Map[1]"})", "Map[1]"},
      {R"({"repr": 5})", "undefined"},
      {R"({})", "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    PageFixture f;
    f.reply_json(c.reply);
    f.app().eval_input->set_text_from_string("  1 + 1 \n");
    auto lines = f.log_size();
    f.app().on_run_eval_click();
    f.until([&] { return f.app().debug.eval_result.has_value(); });
    EXPECT_EQ(*f.app().debug.eval_result, c.shown);
    // A result goes to the page only; the log gets no line for it.
    EXPECT_EQ(f.log_size(), lines);
    ASSERT_EQ(f.session->requests.size(), 1u);
    EXPECT_EQ(f.session->requests[0].first, "engine:eval");
    // The code is sent trimmed, "  1 + 1 \n" as "1 + 1", while the input field keeps the text as
    // it was typed.
    EXPECT_EQ(f.session->requests[0].second.dump(), R"({"code":"1 + 1","timeoutMs":5000})");
    EXPECT_EQ(f.app().eval_input->content(), "  1 + 1 \n");
  }
}

TEST(DebugPageActions, EvalErrorsAndPreconditions) {
  PageFixture f;
  auto lines = f.log_size();
  f.app().eval_input->set_text_from_string(" \t ");
  f.app().on_run_eval_click();
  // Blank input must send nothing. The pause gives a request time to reach the fake before the
  // list is checked.
  f.idle();
  EXPECT_TRUE(f.session->requests.empty());
  f.app().eval_input->set_text_from_string("x");
  f.app().on_run_eval_click();  // the fake answers as a host without an engine
  f.until([&] { return f.app().debug.eval_result.has_value(); });
  // A failed eval is shown in the result field with an "Error: " prefix and is not logged, unlike
  // the failures of the other requests.
  EXPECT_EQ(*f.app().debug.eval_result, "Error: No engine is connected.");
  EXPECT_EQ(f.log_size(), lines);
  // Without a session the click warns before it returns, so no drain is needed.
  f.app().debug.session.reset();
  f.app().on_run_eval_click();
  EXPECT_EQ(f.log_from(lines), Lines{"warn: Start a debug session first."});
}

TEST(DebugPageActions, TreeIsReadIntoTheState) {
  PageFixture f;
  f.reply_json(R"({"node": {"id": 1, "type": "Stage", "label": "root", "visible": true, "children": [
                    {"id": 2, "type": "Sprite", "label": "bg", "visible": false, "children": []}]}})");
  f.app().on_refresh_tree_click();
  f.until([&] { return f.app().debug.tree.has_value(); });
  EXPECT_EQ(f.session->requests[0].second.dump(), R"({"depth":8})");
  ASSERT_EQ(f.app().debug.tree->children.size(), 1u);
  EXPECT_EQ(f.app().debug.tree->children[0].label, "bg");

  // The bad replies are awaited one at a time: the log must reach lines + 1 before the second
  // click, which fixes the order of log[0] and log[1]. Neither reply may replace the tree already
  // held.
  auto lines = f.log_size();
  f.reply_json(R"({"other": 1})");
  f.app().on_refresh_tree_click();
  f.until([&] { return f.log_size() == lines + 1; });
  f.reply_json(R"({"node": {"id": "x"}})");
  f.app().on_refresh_tree_click();
  f.until([&] { return f.log_size() == lines + 2; });
  auto log = f.log_from(lines);
  EXPECT_EQ(log[0], "error: Missing node in engine:tree response");
  EXPECT_TRUE(log[1].starts_with("error: ")) << log[1];
  EXPECT_EQ(f.app().debug.tree->label, "root");
}

TEST(DebugPageActions, NodeClicksSelectExpandAndCollapse) {
  ActionsFixture f;  // no session: the clicks still select and toggle
  // A click on an unselected node only selects it, and a click on the selected node toggles its
  // expansion. The three clicks on node 4 give selected, expanded and collapsed.
  f.app().on_tree_node_click(4, true);
  EXPECT_EQ(f.app().debug.selected_node, 4u);
  EXPECT_TRUE(f.app().debug.expanded_nodes.empty());
  f.app().on_tree_node_click(4, true);
  EXPECT_EQ(f.app().debug.expanded_nodes, std::set<std::uint32_t>{4});
  f.app().on_tree_node_click(4, true);
  EXPECT_TRUE(f.app().debug.expanded_nodes.empty());
  // With false as the second argument, a repeated click expands nothing.
  f.app().on_tree_node_click(9, false);
  f.app().on_tree_node_click(9, false);
  EXPECT_EQ(f.app().debug.selected_node, 9u);
  EXPECT_TRUE(f.app().debug.expanded_nodes.empty());
}

TEST(DebugPageActions, PropsTakeTheNodeOrTheWholeReply) {
  PageFixture f;
  f.reply_json(R"({"node": {"id": 7, "x": 1}})");
  f.app().on_tree_node_click(7, false);
  f.until([&] { return f.app().debug.node_props.has_value(); });
  EXPECT_EQ(f.session->requests[0].second.dump(), R"({"nodeId":7})");
  EXPECT_EQ(json::Value::parse(*f.app().debug.node_props), json::Value::parse(R"({"id": 7, "x": 1})"));
  f.reply_json(R"({"requestId": 2, "x": 2})");
  f.app().on_tree_node_click(7, false);
  // A reply without `node` is shown whole. The wait looks for "requestId" because the field still
  // holds the first reply, so has_value() would be true at once.
  f.until([&] { return f.app().debug.node_props->find("requestId") != std::string::npos; });
  EXPECT_EQ(json::Value::parse(*f.app().debug.node_props), json::Value::parse(R"({"requestId": 2, "x": 2})"));
  auto lines = f.log_size();
  f.reply([](const std::string&, const json::Value&) -> Result<json::Value> { return fail("Engine disconnected before answering."); });
  f.app().on_tree_node_click(7, false);
  f.until([&] { return f.log_size() == lines + 1; });
  EXPECT_EQ(f.log_from(lines), Lines{"error: Engine disconnected before answering."});
  EXPECT_NE(f.app().debug.node_props->find("requestId"), std::string::npos);  // kept
}

TEST(DebugPageActions, LogsKeepOnlyNewerSequenceNumbers) {
  PageFixture f;
  // The entries are taken in order, and one is kept only when its number is above those before it:
  // 5 is kept, 3 is dropped, the incomplete entry is skipped and 6 is kept.
  f.reply_json(R"({"entries": [
      {"seq": 5, "level": "info", "target": "t", "message": "five", "timestampMs": 1},
      {"seq": 3, "level": "info", "target": "t", "message": "three", "timestampMs": 2},
      {"level": "info"},
      {"seq": 6, "level": "warn", "target": "t", "message": "six", "timestampMs": 3}]})");
  f.app().on_fetch_logs_click();
  f.until([&] { return f.app().debug.logs.size() == 2; });
  EXPECT_EQ(f.session->requests[0].second.dump(), R"({"subscribe":true})");
  EXPECT_EQ(f.app().debug.logs[0].message, "five");
  EXPECT_EQ(f.app().debug.logs[1].message, "six");
  // Missing entries, or entries that are no array, leave the list as it was. The request count
  // shows that the click got through; idle() then gives the reply time to be handled before the
  // size is checked.
  for (const char* reply : {R"({})", R"({"entries": 3})"}) {
    f.reply_json(reply);
    auto n = f.session->requests.size();
    f.app().on_fetch_logs_click();
    f.until([&] { return f.session->requests.size() == n + 1; });
    f.idle();
    EXPECT_EQ(f.app().debug.logs.size(), 2u);
  }
}

TEST(DebugPageActions, ScreenshotCaptionAndErrors) {
  struct Case {
    std::string reply;
    std::string caption;
  };
  // The length is given because the data holds zero bytes: built from the bare literal, the string
  // would end after five bytes.
  const std::string data = base64_encode(std::string("RIFF\x04\0\0\0WEBPVP8 ", 16));
  // A negative or fractional size becomes 0 and a missing format becomes "webp". An empty format
  // stays empty, so the last caption ends in a space.
  const Case cases[] = {
      {R"({"data": ")" + data + R"(", "width": 640, "height": 360, "format": "webp"})", "640x360 webp"},
      {R"({"data": ")" + data + R"(", "width": -3, "height": 2.5})", "0x0 webp"},
      {R"({"data": ")" + data + R"(", "width": 1, "height": 1, "format": ""})", "1x1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    PageFixture f;
    f.reply_json(c.reply.c_str());
    f.app().on_screenshot_click();
    f.until([&] { return f.app().debug.screenshot_caption.has_value(); });
    EXPECT_EQ(*f.app().debug.screenshot_caption, c.caption);
    EXPECT_EQ(f.session->requests[0].second.dump(), R"({"maxWidth":1280,"maxHeight":720})");
    ASSERT_TRUE(f.app().debug.screenshot_bytes);
    EXPECT_EQ(std::string(f.app().debug.screenshot_bytes->begin(), f.app().debug.screenshot_bytes->end()),
              std::string("RIFF\x04\0\0\0WEBPVP8 ", 16));
    EXPECT_EQ(*f.app().debug.screenshot_image, *f.app().debug.screenshot_bytes);
  }
  // A fresh fixture holds no picture, so the last check shows that neither bad reply stored one.
  PageFixture f;
  auto lines = f.log_size();
  f.reply_json(R"({"data": 5})");
  f.app().on_screenshot_click();
  f.until([&] { return f.log_size() == lines + 1; });
  f.reply_json(R"({"data": "abc"})");
  f.app().on_screenshot_click();
  f.until([&] { return f.log_size() == lines + 2; });
  auto log = f.log_from(lines);
  EXPECT_EQ(log[0], "error: Missing screenshot data");
  EXPECT_TRUE(log[1].starts_with("error: ")) << log[1];
  EXPECT_FALSE(f.app().debug.screenshot_bytes);
}

// Unlike the eval click, these stay silent without a session. The save has no picture to write.
TEST(DebugPageActions, RequestsWithoutSessionDoNothing) {
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().on_refresh_tree_click();
  f.app().on_fetch_logs_click();
  f.app().on_screenshot_click();
  f.app().on_save_screenshot_click();
  f.idle();
  EXPECT_EQ(f.log_size(), lines);
}

TEST(DebugPageActions, SaveIntoTheProjectNeverOverwrites) {
  PageFixture f;
  auto dir = f.open_project();
  // The eight signature bytes decide the .png extension; with the two after them they make the ten
  // bytes read back below.
  f.app().debug.screenshot_bytes = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2};
  // The clock stands still, so both saves get the stamp 20260304050607 and the second has to take
  // the suffix -1.
  f.fake->clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5) +
                  std::chrono::minutes(6) + std::chrono::seconds(7);
  auto lines = f.log_size();
  f.app().on_save_screenshot_click();
  f.app().on_save_screenshot_click();
  const auto shots = dir / ".kivo" / "screenshots";
  EXPECT_EQ(f.log_from(lines), (Lines{"success: Saved screenshot to " + (shots / "shot-20260304050607.png").string(),
                                      "success: Saved screenshot to " + (shots / "shot-20260304050607-1.png").string()}));
  EXPECT_EQ(f.h.root.read(shots / "shot-20260304050607-1.png").size(), 10u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(shots)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left
}

TEST(DebugPageActions, SaveIntoTheSharedTemporaryFolder) {
  PageFixture f;
  f.app().debug.screenshot_bytes = std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  auto lines = f.log_size();
  // No project is open, so the picture goes under the temporary folder. The clock was not set,
  // which gives the epoch's stamp in the name.
  f.app().on_save_screenshot_click();
  const auto shots = f.fake->temp / ".kivo" / "screenshots";
  EXPECT_EQ(f.log_from(lines),
            Lines{"success: Saved screenshot to " + (shots / "shot-19700101000000.webp").string()});
  struct stat st {};
  ASSERT_EQ(::stat(shots.c_str(), &st), 0);
  // Other users may reach a shared temporary folder, so both created levels must be open to their
  // owner alone. The mask keeps just the permission bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((f.fake->temp / ".kivo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DebugPageActions, SaveRefusesALinkedFolderInTheSharedTemporaryFolder) {
  PageFixture f;
  f.app().debug.screenshot_bytes = std::vector<std::uint8_t>{1, 2, 3};
  auto elsewhere = f.h.root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // `.kivo` already exists as a link to another folder. The save must end in an error, or the
  // picture would be written through the link.
  fs::create_directory_symlink(elsewhere, f.fake->temp / ".kivo");
  auto lines = f.log_size();
  f.app().on_save_screenshot_click();
  auto log = f.log_from(lines);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("error: Refusing to save into ")) << log[0];
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(DebugPageActions, PictureExtensionFollowsTheFormat) {
  using B = std::vector<std::uint8_t>;
  EXPECT_EQ(picture_extension(B{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), "webp");
  EXPECT_EQ(picture_extension(B{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}), "png");
  EXPECT_EQ(picture_extension(B{0xff, 0xd8, 0xff, 0xe0}), "jpg");
  EXPECT_EQ(picture_extension(B{'G', 'I', 'F', '8', '9', 'a'}), "gif");
  // RIFF also begins other formats, so without "WEBP" at offset 8 the type counts as unknown.
  EXPECT_EQ(picture_extension(B{'R', 'I', 'F', 'F'}), "bin");
}

TEST(DebugPageActions, SmallHandlers) {
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().on_copy_debug_endpoint_click("KIVO_ENGINE_DEBUG_WS=ws://127.0.0.1:6321/debug/ws");
  EXPECT_EQ(f.fake->clipboard, "KIVO_ENGINE_DEBUG_WS=ws://127.0.0.1:6321/debug/ws");
  EXPECT_EQ(f.log_from(lines), Lines{"info: Copied debug endpoint to clipboard."});
  f.app().on_log_level_filter_click("WARN");
  EXPECT_EQ(f.app().engine_log_filter, "WARN");
  f.app().on_debug_mode_select_toggle();
  EXPECT_EQ(f.app().open_popup, popup::debug_mode);
  // Choosing a mode closes the popup. Web sets the run mode to browser and native sets it to
  // desktop, but attach leaves it alone, so browser is still there after the second choice.
  f.app().on_debug_mode_option_click(DebugSessionMode::web);
  EXPECT_EQ(f.app().open_popup, popup::none);
  EXPECT_EQ(f.app().run_mode, RunMode::browser);
  f.app().on_debug_mode_option_click(DebugSessionMode::attach);
  EXPECT_EQ(f.app().debug.mode, DebugSessionMode::attach);
  EXPECT_EQ(f.app().run_mode, RunMode::browser);
  f.app().on_debug_mode_option_click(DebugSessionMode::native);
  EXPECT_EQ(f.app().run_mode, RunMode::desktop);
  // The old value is read first, so the check holds for either default.
  bool headless = f.app().debug.headless;
  f.app().on_debug_headless_toggle();
  EXPECT_EQ(f.app().debug.headless, !headless);
}

}  // namespace
}  // namespace kivo::gui
