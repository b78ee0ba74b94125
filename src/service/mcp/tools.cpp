#include "service/mcp/tools.hpp"

#include <nlohmann/json.hpp>

#include "service/mcp/arguments.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

// Sessions come with the debug bridge; until then no tool has one to work on.
struct McpState {};

std::shared_ptr<McpState> make_mcp_state() { return std::make_shared<McpState>(); }

json::Value mcp_text_result(std::string text) {
  json::Value item = json::Value::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  json::Value content = json::Value::array();
  content.push_back(std::move(item));
  json::Value out = json::Value::object();
  out["content"] = std::move(content);
  return out;
}

asio::awaitable<bool> mcp_stop_session(std::shared_ptr<McpState>) { co_return false; }

asio::awaitable<Result<json::Value>> mcp_session_request(std::shared_ptr<McpState>, std::string,
                                                         std::optional<json::Value>) {
  co_return fail("No session is running. Call debug_start first.");
}

asio::awaitable<Result<json::Value>> mcp_call_tool(std::string name, json::Value arguments,
                                                   std::shared_ptr<McpState> state) {
  if (name == "debug_start") co_return fail("Debug sessions are not available in this build yet.");
  if (name == "debug_stop") {
    bool was = co_await mcp_stop_session(state);
    co_return mcp_text_result(was ? "Session stopped." : "No session was running.");
  }
  if (name == "debug_eval" && !string_argument(arguments, "code")) co_return fail("code is required");
  if (name == "debug_props" && !integer_argument(arguments, "nodeId")) co_return fail("nodeId is required");
  co_return co_await mcp_session_request(state, name, std::nullopt);
}

}  // namespace kivo
