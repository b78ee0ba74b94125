#pragma once

// The check of an engine's WebSocket upgrade request, made before the
// WebSocket layer sees it: a request meant for another endpoint is refused
// with 403, one that breaks the handshake rules is closed without an answer.

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The parts of an HTTP request that the check reads; absent headers are empty.
struct UpgradeRequest {
  unsigned version = 11;  // 11 for HTTP/1.1
  std::string method;
  std::string target;
  bool has_host = false;
  std::string connection;
  std::string upgrade;
  std::string key;         // Sec-WebSocket-Key
  std::string ws_version;  // Sec-WebSocket-Version
};

enum class UpgradeVerdict { accept, forbidden, broken };

// Judge `req` for the endpoint "/debug/ws?sessionId={session_id}&role=engine".
UpgradeVerdict check_engine_upgrade(const UpgradeRequest& req, std::string_view session_id);

// The value of `key` in the query of `target` (percent-decoded, "+" as a
// space); absent when missing or given more than once.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

}  // namespace kivo
