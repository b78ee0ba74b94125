// The mcp command driven by the official MCP TypeScript SDK (from the npm
// registry, in the test package cache), as an agent's client drives it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/util/json.hpp"
#include "support/engine_project.hpp"
#include "support/fake_tools.hpp"
#include "support/run_program.hpp"

namespace kivo::test {
namespace {

// `node` from PATH; empty when there is none.
std::string node_program() {
  const char* path = std::getenv("PATH");
  // A stream cannot be built from a null pointer, so an unset PATH is read as an empty one and
  // yields no candidates.
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / "node";
    // The first executable match wins, in PATH order, as in a shell.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Run the SDK client script with `args` after the package set and the binary;
// the report it printed, or a failure naming what went wrong.
json::Value run_sdk_client(const std::vector<std::string>& args) {
  fs::path sdk = test_npm_package_set("mcp-sdk1");
  // ASSERT macros need a void function, so failures here are recorded by hand and a null value is
  // returned. Callers must check is_object() before they index the report.
  if (!fs::is_regular_file(sdk / "node_modules/@modelcontextprotocol/sdk/package.json")) {
    ADD_FAILURE() << "the MCP SDK is missing from " << sdk << ": run scripts/setup_test_deps.sh first";
    return nullptr;
  }
  std::string node = node_program();
  if (node.empty()) {
    ADD_FAILURE() << "node is not on PATH";
    return nullptr;
  }
  // The script takes its arguments by position: package set, binary, then the mode and whatever
  // belongs to it.
  std::vector<std::string> argv{std::string(KIVO_CLI_TEST_DATA) + "/mcp/mcp_sdk_client.cjs", sdk.string(),
                                KIVO_DEVTOOL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_program(node, argv);
  // Not fatal, so a report is still parsed after a bad exit code and the caller's checks can add
  // detail.
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  // Standard output must hold one JSON document and nothing else.
  auto report = json::parse(r.out);
  if (!report) {
    ADD_FAILURE() << "no report: " << r.out << r.err;
    return nullptr;
  }
  return *report;
}

TEST(McpSdkClient, InitializesListsTheToolsAndGetsToolErrorsAsResults) {
  json::Value report = run_sdk_client({"basic"});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(json::to_compact(report["protocolErrors"]), "[]");
  // Comparing compact text also catches an extra member or a changed order, which single lookups
  // would miss.
  EXPECT_EQ(json::to_compact(report["server"]), R"({"name":"kivo","version":"0.12.0"})");
  EXPECT_EQ(json::to_compact(report["capabilities"]), R"({"tools":{}})");
  EXPECT_EQ(report["tools"].size(), 13u);
  // Only the two ends of the list are pinned by name; the size check above covers the rest.
  EXPECT_EQ(report["tools"][0], "debug_start");
  EXPECT_EQ(report["tools"][12], "debug_find");
  EXPECT_EQ(json::to_compact(report["state"]),
            R"({"isError":true,"content":[{"type":"text","text":"No session is running. Call debug_start first."}]})");
  EXPECT_EQ(json::to_compact(report["evalWithoutCode"]),
            R"({"isError":true,"content":[{"type":"text","text":"code is required"}]})");
  EXPECT_EQ(json::to_compact(report["stop"]),
            R"({"isError":false,"content":[{"type":"text","text":"No session was running."}]})");
  // An unknown tool is a protocol error, reported here by its bare code, whereas a known tool that
  // fails gives a result with isError set.
  EXPECT_EQ(report["unknownTool"], -32602);
  EXPECT_EQ(report["serverErr"], "info: Kivo MCP server ready on stdio.\n");
}

TEST(McpSdkClient, DrivesAnAttachSessionThatTheFakeEngineJoins) {
  // The adjacent literals join into one argument. The x delimiter is needed because the stack text
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  json::Value report = run_sdk_client(
      {"engine", fake_engine_program().string(),
       R"x(--fake-replies={"engine:props":{"type":"engine:props:error","message":"No node with id 999999",)x"
       R"x("stack":"at props (engine.js:1)"},)x"
       R"x("engine:find":{"nodes":[{"id":2,"type":"text","label":"Title","visible":true}],"truncated":true}})x"});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(json::to_compact(report["protocolErrors"]), "[]");
  // Reads only the first content item, and throws if its text is not a string.
  auto text = [&](const char* key) { return report[key]["content"][0]["text"].get<std::string>(); };
  EXPECT_FALSE(report["start"]["isError"].get<bool>());
  EXPECT_NE(text("start").find(" (attach).\nStart the engine yourself"), std::string::npos);
  EXPECT_NE(text("eval").find("\"code\": \"1 + 1\""), std::string::npos) << text("eval");
  EXPECT_EQ(text("logs"), "00:00:01.500 INFO app: started\n23:59:59.999 WARN audio: no device\nnextSeq: 3");
  // Only the first eight characters are compared, so the rest of the tree may vary.
  EXPECT_EQ(text("tree").substr(0, 8), "#1 stage");
  // The fake reply sets truncated with a single node, hence the closing note that counts 1.
  EXPECT_EQ(text("find"),
            "#2 text \"Title\"\n(stopped after 1 nodes; raise limit or narrow the conditions for more)");
  EXPECT_EQ(json::to_compact(report["screenshot"]),
            R"({"isError":false,"content":[{"type":"image","data":"iVBORw0KGgoA/yBmYWtl","mimeType":"image/webp"},)"
            R"({"type":"text","text":"2x1 webp"}]})");
  EXPECT_TRUE(report["props"]["isError"].get<bool>());
  // The message and stack of the fake error reply arrive as one text, joined by a newline.
  EXPECT_EQ(text("props"), "No node with id 999999\nat props (engine.js:1)");
  EXPECT_EQ(text("stop"), "Session stopped.");
}

}  // namespace
}  // namespace kivo::test
