/*
 * Builds the params object of an engine request from the loosely typed arguments of a tool call.
 * Each builder passes one object through helpers that mostly add a key only when its argument
 * reads as the wanted type, so a mistyped optional argument is dropped without an error. The order
 * of the helper calls is the order of the keys.
 */
#include "service/mcp/tool_requests.hpp"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/mcp/arguments.hpp"

namespace kivo {

namespace {

using json::Value;

void add_integer(Value& params, const Value& arguments, std::string_view key) {
  if (auto v = integer_argument(arguments, key)) params[std::string(key)] = *v;
}

void add_string(Value& params, const Value& arguments, std::string_view key) {
  if (auto v = string_argument(arguments, key)) params[std::string(key)] = *v;
}

// The test is on the optional, not on the bool inside it, so an explicit false is sent as false
// and not left out.
void add_bool(Value& params, const Value& arguments, std::string_view key) {
  if (auto v = bool_argument(arguments, key)) params[std::string(key)] = *v;
}

// mcp_call_tool reads the same argument through parse_include_argument to decide whether paths are
// shown, so the request and the rendering agree only while both use that parser.
void add_include(Value& params, const Value& arguments) {
  Value list = Value::array();
  for (auto& entry : parse_include_argument(arguments)) list.push_back(std::move(entry));
  params["include"] = std::move(list);
}

}  // namespace

json::Value eval_request_params(const json::Value& arguments) {
  Value params = Value::object();
  add_string(params, arguments, "code");
  add_integer(params, arguments, "timeoutMs");
  return params;
}

json::Value logs_request_params(const json::Value& arguments) {
  // Starting from an object and not a default null value makes a call without usable arguments
  // send {}.
  Value params = Value::object();
  add_string(params, arguments, "level");
  add_integer(params, arguments, "limit");
  add_integer(params, arguments, "sinceSeq");
  return params;
}

json::Value tree_request_params(const json::Value& arguments) {
  Value params = Value::object();
  add_integer(params, arguments, "nodeId");
  add_integer(params, arguments, "depth");
  add_include(params, arguments);
  return params;
}

json::Value props_request_params(const json::Value& arguments) {
  Value params = Value::object();
  add_integer(params, arguments, "nodeId");
  return params;
}

json::Value find_request_params(const json::Value& arguments) {
  Value params = Value::object();
  add_string(params, arguments, "nodeType");
  add_string(params, arguments, "labelContains");
  add_string(params, arguments, "contentContains");
  add_bool(params, arguments, "visible");
  add_bool(params, arguments, "hittable");
  if (const Value* bounds = argument(arguments, "stageBounds")) params["stageBounds"] = *bounds;
  add_integer(params, arguments, "limit");
  add_include(params, arguments);
  return params;
}

json::Value screenshot_request_params(const json::Value& arguments) {
  Value params = Value::object();
  add_integer(params, arguments, "maxWidth");
  add_integer(params, arguments, "maxHeight");
  add_integer(params, arguments, "clipToNodeId");
  if (const Value* ids = argument(arguments, "highlightNodeIds"); ids && ids->is_array()) {
    Value kept = Value::array();
    for (const auto& id : *ids) {
      // Negative numbers, fractions and strings are skipped one by one: [4, -1, "7", 9] becomes
      // [4, 9]. If nothing is kept, the key still goes out with an empty array.
      if (id.is_number_unsigned()) kept.push_back(id);
    }
    params["highlightNodeIds"] = std::move(kept);
  }
  add_string(params, arguments, "highlightColor");
  return params;
}

json::Value hittest_request_params(const json::Value& arguments) {
  Value params = Value::object();
  // Stored as doubles, so that 100 goes out as 100.0.
  if (auto x = number_argument(arguments, "x")) params["x"] = *x;
  if (auto y = number_argument(arguments, "y")) params["y"] = *y;
  add_integer(params, arguments, "nodeId");
  return params;
}

}  // namespace kivo
