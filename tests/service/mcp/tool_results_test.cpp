/*
 * Checks how engine replies are turned into what the client reads: plain text for eval, logs, tree
 * and find, and an image item with a size line for screenshots. Replies are written as JSON
 * literals, many of them with fields missing or of the wrong type. Such fields mostly fall back to
 * a default, while a tree without a readable node is an error.
 */
#include "service/mcp/tool_results.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_tools.hpp"

namespace kivo {
namespace {

json::Value reply(const char* text) { return json::parse(text).value(); }

TEST(McpToolResults, EvalShowsTheValueAsJsonElseTheReprElseUndefined) {
  struct Case {
    const char* reply;
    const char* text;
  };
  // The presence of "value" decides, not its content: a null value is shown as null and repr is
  // ignored. repr counts only as a string, so 5 gives "undefined". The size note needs a boolean
  // true; the string "true" does not bring it.
  const Case cases[] = {
      {R"({"value":null,"repr":"[object]"})", "null"},
      {R"({"repr":"[Function f]"})", "[Function f]"},
      {R"({"repr":5})", "undefined"},
      {R"({})", "undefined"},
      {R"({"value":"hi"})", "\"hi\""},
      {R"({"value":{"a":1}})", "{\n  \"a\": 1\n}"},
      {R"({"value":[1,2.0,{}],"truncated":true})",
       "[\n  1,\n  2.0,\n  {}\n]\n(result exceeded the size limit and is only shown in short form)"},
      {R"({"value":1,"truncated":"true"})", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(eval_result_text(reply(c.reply)), c.text);
  }
}

TEST(McpToolResults, LogsGiveOneLinePerEntryAndTheNextSeqLine) {
  // The time is the timestamp cut into hours, minutes, seconds and milliseconds: 1500 gives
  // 00:00:01.500, and 86399999, one millisecond short of 24 hours, gives 23:59:59.999.
  EXPECT_EQ(logs_result_text(reply(R"({"entries":[
      {"seq":1,"level":"info","target":"app","message":"started","timestampMs":1500},
      {"level":"warn","target":"audio","message":"no device","timestampMs":86399999}],"nextSeq":17,"dropped":3})")),
            "00:00:01.500 INFO app: started\n23:59:59.999 WARN audio: no device\nnextSeq: 17 (dropped 3)");
  EXPECT_EQ(logs_result_text(reply(R"({"entries":[{}],"nextSeq":2,"dropped":0})")), "00:00:00.000 INFO : \nnextSeq: 2");
  // Upper-casing touches ASCII letters only, so the é stays as it is. A negative timestamp shows
  // as zero.
  EXPECT_EQ(logs_result_text(reply(R"({"entries":[{"level":"débug","timestampMs":-1}]})")),
            "00:00:00.000 DéBUG : \nnextSeq: 0");
  // nextSeq and dropped take integer literals only: -1 becomes 0, and 2.0 counts as nothing
  // dropped.
  EXPECT_EQ(logs_result_text(reply(R"({"entries":"none","nextSeq":-1,"dropped":2.0})")), "nextSeq: 0");
}

TEST(McpToolResults, TreeNeedsANodeAndReportsTheReadersError) {
  auto missing = tree_result_text(reply(R"({"tree":{}})"), false);
  // Must hold before error() is called, which is undefined on a result that has a value.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().plain(), "Missing node in engine:tree response");
  // A null node is present, so it passes the first check and fails in the reader, whose message
  // comes through unchanged.
  auto null_node = tree_result_text(reply(R"({"node":null})"), false);
  ASSERT_FALSE(null_node);
  EXPECT_EQ(null_node.error().plain(), "invalid type: null, expected struct NodeSummary");
  auto tree = tree_result_text(
      reply(R"({"node":{"id":1,"type":"stage","label":"","visible":true,"children":[
             {"id":2,"type":"sprite","label":"","visible":true,"children":[]}]}})"),
      false);
  ASSERT_TRUE(tree) << tree.error().full();
  EXPECT_EQ(*tree, "#1 stage\n  #2 sprite");
}

TEST(McpToolResults, FindListsReadableMatchesAndNotesATruncatedWalk) {
  // With no matches the truncation note is left out, even though truncated is set.
  EXPECT_EQ(find_result_text(reply(R"({"truncated":true})"), false), "No node matched.");
  EXPECT_EQ(find_result_text(reply(R"({"nodes":{},"truncated":true})"), false), "No node matched.");
  // Has to start before the call, as the warning is written while the text is built.
  test::CaptureStderr err;
  // Four entries come in but the note says 3: the one with the id "bad" is dropped with a warning
  // and not counted.
  auto text = find_result_text(reply(R"({"nodes":[
      {"id":1,"type":"text","label":"","visible":true},
      {"id":"bad"},
      {"id":2,"type":"text","label":"","visible":true},
      {"id":3,"type":"sprite","label":"","visible":true}],"truncated":true})"),
                               false);
  EXPECT_EQ(text,
            "#1 text\n#2 text\n#3 sprite\n(stopped after 3 nodes; raise limit or narrow the conditions for more)");
  EXPECT_NE(err.finish().find("warn: dropping unreadable node match: "), std::string::npos);
}

TEST(McpToolResults, ScreenshotIsAnImageItemThenItsSize) {
  EXPECT_EQ(json::to_compact(screenshot_result(reply(R"({"data":"AAAA","width":1280,"height":720})"))),
            R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/webp"},{"type":"text","text":"1280x720 webp"}]})");
  // Missing data becomes an empty string, and a width of 1.5 or a missing height becomes 0.
  EXPECT_EQ(json::to_compact(screenshot_result(reply(R"({"format":"png","width":1.5})"))),
            R"({"content":[{"type":"image","data":"","mimeType":"image/png"},{"type":"text","text":"0x0 png"}]})");
}

TEST(McpToolResults, TextResultHasOneTextItemAndNoErrorFlag) {
  EXPECT_EQ(json::to_compact(mcp_text_result("a\nb")), R"({"content":[{"type":"text","text":"a\nb"}]})");
}

}  // namespace
}  // namespace kivo
