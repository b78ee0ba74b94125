#pragma once

// The MCP server on standard input and output: one JSON-RPC message per line in,
// one reply per line out, each message handled by a task of its own.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/mcp/output.hpp"
#include "service/util/json.hpp"

namespace kivo {

struct McpState;

// Handlers started and not yet finished.
using McpInFlight = std::atomic<std::size_t>;

// Serve until the input ends, fails or Ctrl+C arrives, let every running handler
// finish, stop the debug session and write out every reply; always 0.
boost::asio::awaitable<int> mcp_serve_stdio();

// Handle one parsed message: carry it out, queue its reply (if it gets one) on
// `output`, then count itself out of `in_flight`. `id_text` is the exact text
// of a number id that the parsed value cannot hold (see mcp_number_id_text).
boost::asio::awaitable<void> mcp_handle_message_task(json::Value message, std::shared_ptr<McpState> state,
                                                     McpOutput output, std::shared_ptr<McpInFlight> in_flight,
                                                     std::optional<std::string> id_text = std::nullopt);

}  // namespace kivo
