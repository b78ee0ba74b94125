/*
 * Checks the step between a tool call's arguments and the params of the request sent to the
 * engine. Each case runs one builder on parsed arguments and compares compact text, so the order
 * of the keys is part of the check. The builders copy the arguments they know in an order of their
 * own and drop the rest.
 */
#include "service/mcp/tool_requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

using Build = std::function<json::Value(const json::Value&)>;

TEST(McpToolRequests, ParamsKeepTheirOrderAndLeaveOutAbsentOrMistypedArguments) {
  struct Case {
    // Used only in the failure trace; build is what picks the function under test.
    const char* tool;
    Build build;
    const char* arguments;
    const char* params;
  };
  // Mistyped values vanish without an error: a limit of 1e1 is dropped for its exponent, a nodeId
  // of -4 for its sign. stageBounds is passed on unchecked, even as null. In highlightNodeIds the
  // bad elements go one by one, so [3,"4",5.0,6] gives [3,6] and ["a"] gives [], while a plain 3
  // leaves the key out. Coordinates are doubles and may be negative: 100 becomes 100.0. tree and
  // find add the default include list when none is given.
  const Case cases[] = {
      {"eval", eval_request_params, R"({"timeoutMs":100,"code":"x"})", R"({"code":"x","timeoutMs":100})"},
      {"eval", eval_request_params, R"({"code":"","timeoutMs":-5})", R"({"code":""})"},
      {"eval", eval_request_params, R"({"code":"x","timeoutMs":2.5})", R"({"code":"x"})"},
      {"eval", eval_request_params, R"({"code":"x","timeoutMs":"100"})", R"({"code":"x"})"},
      {"logs", logs_request_params, R"({"sinceSeq":4,"limit":10,"level":"warn"})",
       R"({"level":"warn","limit":10,"sinceSeq":4})"},
      {"logs", logs_request_params, R"({"level":3,"limit":1e1,"sinceSeq":null})", R"({})"},
      {"tree", tree_request_params, "{}", R"({"include":["content","state"]})"},
      {"tree", tree_request_params, "null", R"({"include":["content","state"]})"},
      {"tree", tree_request_params, R"({"include":["geometry",3,"path"],"depth":2,"nodeId":7})",
       R"({"nodeId":7,"depth":2,"include":["geometry","path"]})"},
      {"tree", tree_request_params, R"({"include":[]})", R"({"include":[]})"},
      {"props", props_request_params, R"({"nodeId":12,"extra":1})", R"({"nodeId":12})"},
      {"find", find_request_params,
       R"({"limit":5,"include":["path"],"stageBounds":{"x":1,"w":"odd"},"hittable":false,"visible":true,)"
       R"("contentContains":"c","labelContains":"l","nodeType":"text"})",
       R"({"nodeType":"text","labelContains":"l","contentContains":"c","visible":true,"hittable":false,)"
       R"("stageBounds":{"x":1,"w":"odd"},"limit":5,"include":["path"]})"},
      {"find", find_request_params, R"({"stageBounds":null,"visible":"yes"})",
       R"({"stageBounds":null,"include":["content","state"]})"},
      {"screenshot", screenshot_request_params,
       R"({"highlightColor":"#fff","highlightNodeIds":[3,"4",5.0,6],"clipToNodeId":2,"maxHeight":720,"maxWidth":1280})",
       R"({"maxWidth":1280,"maxHeight":720,"clipToNodeId":2,"highlightNodeIds":[3,6],"highlightColor":"#fff"})"},
      {"screenshot", screenshot_request_params, R"({"highlightNodeIds":["a"]})", R"({"highlightNodeIds":[]})"},
      {"screenshot", screenshot_request_params, R"({"highlightNodeIds":3})", R"({})"},
      {"hittest", hittest_request_params, R"({"nodeId":4,"y":12.5,"x":100})", R"({"x":100.0,"y":12.5,"nodeId":4})"},
      {"hittest", hittest_request_params, R"({"x":-3,"y":"1","nodeId":-4})", R"({"x":-3.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(json::to_compact(c.build(json::parse(c.arguments).value())), c.params);
  }
}

}  // namespace
}  // namespace kivo
