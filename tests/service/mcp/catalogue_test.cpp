/*
 * Pins the list of tools that clients are shown, mainly by comparing its compact JSON with a
 * stored golden file. The other tests check parts of the same list (order, keys, defaults), so
 * that a failure names what changed, and check that the name lookup agrees with it.
 */
#include "service/mcp/catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

std::string golden_catalogue() {
  std::ifstream in(std::string(KIVO_SERVICE_TEST_DATA) + "/mcp/tool_catalogue.golden.json", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that can't be opened reads as empty text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(McpToolCatalogue, CompactFormEqualsTheGoldenFileByteForByte) {
  std::string golden = golden_catalogue();
  // Stops here when the golden file is missing or empty, instead of printing a comparison with
  // nothing.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(json::to_compact(mcp_tool_definitions()), golden);
}

TEST(McpToolCatalogue, ThirteenToolsInOrderAndEveryCallEqual) {
  json::Value tools = mcp_tool_definitions();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"debug_start", "debug_stop", "debug_state", "debug_eval", "debug_logs",
                                             "debug_tree", "debug_props", "debug_screenshot", "debug_mouse",
                                             "debug_touch", "debug_key", "debug_hittest", "debug_find"}));
  EXPECT_EQ(json::to_compact(mcp_tool_definitions()), json::to_compact(tools));
  for (const auto& t : tools) {
    SCOPED_TRACE(t["name"].get<std::string>());
    std::vector<std::string> keys;
    // items() follows the stored order, so this fails if objects ever sort their keys: description
    // would then come first.
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "description", "inputSchema"}));
  }
}

TEST(McpToolCatalogue, DefaultsAreIntegersAndBooleans) {
  json::Value tools = mcp_tool_definitions();
  // Tools are picked by position: 0 is debug_start, 1 debug_stop, 5 debug_tree. Reordering the
  // catalogue shifts what these checks look at.
  const auto& start = tools[0]["inputSchema"]["properties"];
  EXPECT_TRUE(start["listen"]["default"].is_number_unsigned());
  // The compact text also tells 6321 from 6321.0.
  EXPECT_EQ(json::to_compact(start["listen"]["default"]), "6321");
  EXPECT_TRUE(start["headless"]["default"].is_boolean());
  EXPECT_EQ(json::to_compact(tools[5]["inputSchema"]["properties"]["include"]["default"]), R"(["content","state"])");
  EXPECT_FALSE(tools[1]["inputSchema"].contains("required"));
  EXPECT_EQ(json::to_compact(tools[1]["inputSchema"]["properties"]), "{}");
}

TEST(McpToolCatalogue, NameCheckKnowsExactlyTheCatalogue) {
  EXPECT_TRUE(is_catalogue_tool("debug_find"));
  EXPECT_TRUE(is_catalogue_tool("debug_start"));
  EXPECT_FALSE(is_catalogue_tool("Debug_find"));
  EXPECT_FALSE(is_catalogue_tool(""));
  EXPECT_FALSE(is_catalogue_tool("debug_"));
}

}  // namespace
}  // namespace kivo
