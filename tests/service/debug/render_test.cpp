/*
 * Checks the text that the debug renderer produces for log times, node lines, node trees, match
 * lists and hit-test replies. Each test builds its input from plain structs or JSON literals and
 * compares whole strings, so a changed space or a different order of pieces fails. Node lines go
 * through line_of, which wraps one call of format_node_line, while the tree and match tests look
 * at how several such lines are laid out.
 */
#include "service/debug/render.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

TEST(DebugRender, LogTimestampsAreTheUtcTimeOfDay) {
  // Days are split off by flooring, so -1 ms lands at the end of the day before and 86400000 ms is
  // midnight again. The two extremes show a fallback: the plain remainder of the largest value
  // would be 07:12:55.807, yet midnight is expected.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00:00.000"},
      {1700000000123, "22:13:20.123"},
      {-1, "23:59:59.999"},
      {86399999, "23:59:59.999"},
      {86400000, "00:00:00.000"},
      {1500, "00:00:01.500"},
      {std::numeric_limits<std::int64_t>::max(), "00:00:00.000"},
      {std::numeric_limits<std::int64_t>::min(), "00:00:00.000"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(format_log_timestamp(ms), text) << ms;
}

// Renders one node and returns its line. A wrong line count is recorded as a non-fatal failure, so
// the empty case still needs a result of its own instead of lines[0].
std::string line_of(const NodeDetails& d, std::uint32_t id, std::string type, std::string label, bool visible,
                    std::size_t depth = 0, bool show_path = false) {
  std::vector<std::string> lines;
  format_node_line(NodeLineView{type, label, d, id, visible}, depth, show_path, lines);
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? "" : lines[0];
}

TEST(DebugRender, NodeLinesShowEachPieceInOrder) {
  NodeDetails none;
  NodeDetails text;
  text.content = "Hello";
  text.size = NodeSize{320.4f, 48.5f};
  NodeDetails hidden_by_3;
  // The first flag decides visibility and the last interactivity, and they win over the visible
  // argument: this node is passed as visible below and still reads as hidden.
  hidden_by_3.effective = NodeEffective{false, 1, true};
  hidden_by_3.hidden_by = 3;
  NodeDetails hidden_by_self = hidden_by_3;
  // Equal to the id this node is rendered with, and a node hidden by itself shows a plain
  // (hidden).
  hidden_by_self.hidden_by = 12;
  NodeDetails both_off;
  both_off.effective = NodeEffective{false, 1, false};
  NodeDetails interactive_off;
  interactive_off.effective = NodeEffective{true, 1, false};
  interactive_off.interactive_by = 4;
  NodeDetails long_content;
  // One character over the 40 that are shown, so an ellipsis takes the place of the last.
  long_content.content = std::string(41, 'a');
  NodeDetails wide_content;
  std::string han;
  // Forty characters of three bytes each make 120 bytes and still come through uncut, because the
  // limit counts characters.
  for (int i = 0; i < 40; ++i) han += "\xE4\xB8\xAD";
  wide_content.content = han;
  NodeDetails empty_content;
  empty_content.content = "";
  NodeDetails halves;
  // Halves go to the even neighbour: 0.5 gives 0 and 1.5 gives 2, just as the height 48.5 above
  // gives 48.
  halves.size = NodeSize{0.5f, 1.5f};
  NodeDetails with_path;
  with_path.path = "/stage/a b";

  EXPECT_EQ(line_of(none, 0, "root", "", true), "#0 root");
  EXPECT_EQ(line_of(none, 0, "root", "", false), "#0 root (hidden)");
  // The literal is split before 48 because a hex escape would take in the digits that follow it.
  EXPECT_EQ(line_of(text, 7, "text", "Title", true), "#7 text \"Title\" content=\"Hello\" 320\xC3\x97" "48");
  EXPECT_EQ(line_of(text, 7, "text", "Title", true, 2), "    #7 text \"Title\" content=\"Hello\" 320\xC3\x97" "48");
  EXPECT_EQ(line_of(hidden_by_3, 12, "sprite", "", true), "#12 sprite (hidden by #3)");
  EXPECT_EQ(line_of(hidden_by_self, 12, "sprite", "", true), "#12 sprite (hidden)");
  EXPECT_EQ(line_of(both_off, 1, "a", "", true), "#1 a (hidden) (not interactive)");
  EXPECT_EQ(line_of(interactive_off, 1, "a", "", false), "#1 a (interactive off by #4)");
  EXPECT_EQ(line_of(none, 1, "a", "say \"hi\"\nnow", true), "#1 a \"say \\\"hi\\\"\\nnow\"");
  EXPECT_EQ(line_of(none, 1, "a", "\xE4\xB8\xAD\xE6\x96\x87", true), "#1 a \"\xE4\xB8\xAD\xE6\x96\x87\"");
  EXPECT_EQ(line_of(none, 1, "a", "\x0b", true), "#1 a \"\\u000b\"");
  EXPECT_EQ(line_of(long_content, 1, "a", "", true), "#1 a content=\"" + std::string(40, 'a') + "\xE2\x80\xA6\"");
  EXPECT_EQ(line_of(wide_content, 1, "a", "", true), "#1 a content=\"" + han + "\"");
  EXPECT_EQ(line_of(empty_content, 1, "a", "", true), "#1 a content=\"\"");
  EXPECT_EQ(line_of(halves, 1, "a", "", true), "#1 a 0\xC3\x97" "2");
  EXPECT_EQ(line_of(with_path, 1, "a", "", true, 0, false), "#1 a");
  EXPECT_EQ(line_of(with_path, 1, "a", "", true, 0, true), "#1 a path=/stage/a b");
  EXPECT_EQ(line_of(none, 1, "a", "", true, 0, true), "#1 a");
}

TEST(DebugRender, TreesIndentByDepthAndMatchesDoNot) {
  auto node = deserialize_node_summary(*json::parse(R"({"id":1,"type":"root","label":"","visible":true,"children":[
      {"id":2,"type":"a","label":"","visible":true,"children":[{"id":3,"type":"b","label":"","visible":true,"children":[]}]},
      {"id":4,"type":"c","label":"","visible":true,"children":[]}]})"));
  ASSERT_TRUE(node.has_value());
  std::vector<std::string> lines;
  render_node_tree(*node, 0, false, lines);
  EXPECT_EQ(join_lines(lines), "#1 root\n  #2 a\n    #3 b\n  #4 c");
  std::vector<NodeMatch> matches(2);
  matches[0].id = 5, matches[0].type = "x", matches[0].visible = true;
  matches[1].id = 6, matches[1].type = "y", matches[1].visible = true;
  lines.clear();
  // Paths are asked for, but these matches have none, so nothing is added.
  render_node_matches(matches, true, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"#5 x", "#6 y"}));
  lines.clear();
  render_node_matches({}, false, lines);
  EXPECT_TRUE(lines.empty());
}

TEST(DebugRender, HitTestTextListsTheAnswer) {
  // Only non-negative integers count as node ids, so "x", -1 and 5.0 are dropped. A target of 0 is
  // the root and reads as none, while 0 stays valid in the bubble list and in coveredBy. A
  // localPoint that is null prints 0 0, and a coordinate of the wrong type becomes 0. Numbers are
  // written without an exponent, as 1e-7 and 1e21 show.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "point: 0 0\ntarget: none (only the root node matched)"},
      {R"({"targetNodeId":5,"bubbleNodeIds":[5,"x",2,-1,0],"coveredBy":0,"emptyBounds":false})",
       "point: 0 0\ntarget: #5\nbubble: #5 <- #2 <- #0\nthe requested node is covered: #0 takes the hit\n"
       "use debug_props with nodeId 5 to identify it"},
      {R"({"targetNodeId":5.0})", "point: 0 0\ntarget: none (only the root node matched)"},
      {R"({"point":{"x":100,"y":20.25},"targetNodeId":0})", "point: 100 20.25\ntarget: none (only the root node matched)"},
      {R"({"point":{"x":1e-7,"y":12.5},"localPoint":null,"cursor":"pointer","emptyBounds":true,"bubbleNodeIds":["a"]})",
       "point: 0.0000001 12.5\ntarget: none (only the root node matched)\nlocal point: 0 0\ncursor: pointer\n"
       "the requested node has no bounds, so it can never be hit"},
      {R"({"point":{"x":1e21,"y":-3},"localPoint":{"x":2,"y":"no"}})",
       "point: 1000000000000000000000 -3\ntarget: none (only the root node matched)\nlocal point: 2 0"},
  };
  for (auto [reply, text] : cases) EXPECT_EQ(format_hittest_text(*json::parse(reply)), text) << reply;
}

}  // namespace
}  // namespace kivo
