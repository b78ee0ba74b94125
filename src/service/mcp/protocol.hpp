#pragma once

// JSON-RPC for the MCP server: what is read of an incoming message, the reply
// envelopes, and the answer to each method.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"
#include "service/util/json.hpp"

namespace kivo {

// The server's own protocol version and those it names as supported, newest first.
inline constexpr const char* k_mcp_protocol_version = "2026-07-28";

// JSON-RPC error codes the server sends.
inline constexpr std::int64_t k_mcp_method_not_found = -32601;
inline constexpr std::int64_t k_mcp_invalid_params = -32602;
inline constexpr std::int64_t k_mcp_parse_error = -32700;

// How deep the arrays and objects of one incoming message may nest. The
// protocol sets no bound; this one keeps a hostile message from exhausting the
// stack of the code that reads, copies and writes it (once per level), with
// far more room than any tool's arguments need.
inline constexpr std::size_t k_mcp_message_depth_limit = 1000;

// Parse one incoming line (already trimmed) within the depth limit.
Result<json::Value> mcp_parse_message(std::string_view line);
// The error reply to a line that mcp_parse_message refused as `why`, when the
// refusal was the depth limit alone and the line is an object with an id (read
// past nesting of any depth); none otherwise, and the line goes unanswered.
std::optional<std::string> mcp_refusal_reply(std::string_view line, const Error& why);

// {"jsonrpc":"2.0","id":…,"result":…}
json::Value mcp_result_envelope(const json::Value& id, json::Value result);
// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…}}
json::Value mcp_error_envelope(const json::Value& id, std::int64_t code, std::string message);

// The exact text of the "id" of the message on `line` when that id is a number
// that the parsed value cannot hold exactly (an integer beyond 64 bits, or any
// number with a fraction or exponent); none otherwise.
std::optional<std::string> mcp_number_id_text(std::string_view line, const json::Value& message);
// `reply` as one compact line, its "id" written as `id_text` when one is given.
std::string mcp_reply_line(const json::Value& reply, const std::optional<std::string>& id_text);

// Carries out one tool of the catalogue: its name and arguments in, its result
// object or its failure out.
using McpToolCaller = std::function<boost::asio::awaitable<Result<json::Value>>(std::string, json::Value)>;

// Carry out `message` and return its reply envelope, or nothing for a
// notification, a message without an id, or an unknown method without an id.
boost::asio::awaitable<std::optional<json::Value>> mcp_reply_for(json::Value message, McpToolCaller call_tool);

}  // namespace kivo
