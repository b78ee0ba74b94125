#pragma once

// The debug tools of the MCP server, carried out over the one debug session the
// server holds: starting and stopping it, and turning each engine tool's
// arguments into an engine request and its reply into the tool's result.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"
#include "service/util/json.hpp"

namespace kivo {

// The server's shared state: at most one debug session, behind an async mutex.
struct McpState;

// A state without a session.
std::shared_ptr<McpState> make_mcp_state();

// Carry out the tool `name` with `arguments`; its result object ("content" items)
// or the failure whose message the agent sees.
boost::asio::awaitable<Result<json::Value>> mcp_call_tool(std::string name, json::Value arguments,
                                                          std::shared_ptr<McpState> state);

// Take the session out of `state` and stop it; true when there was one.
boost::asio::awaitable<bool> mcp_stop_session(std::shared_ptr<McpState> state);

// The server is stopping: a debug_start that waits for its engine, or comes to
// that wait later, fails at once instead of waiting out its time-out.
void mcp_cancel_starts(McpState& state);

// Send one engine request through the session, once its engine is ready; the
// reply object, or "No session is running. Call debug_start first." and the
// request's own failures.
boost::asio::awaitable<Result<json::Value>> mcp_session_request(std::shared_ptr<McpState> state, std::string type,
                                                                std::optional<json::Value> params);

}  // namespace kivo
