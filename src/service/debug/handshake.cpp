/*
 * Judges an engine's upgrade request from values already copied out of it, without touching the
 * connection. check_engine_upgrade tests the handshake headers first and the path and query
 * second, so a request wrong in both ways is broken, not forbidden. The two parsing helpers keep
 * no state between calls.
 */
#include "service/debug/handshake.hpp"

#include "service/util/text.hpp"

namespace kivo {

namespace {

// Whether the comma-separated header `list` holds `token` (case-insensitive).
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    // Without a comma the count is npos and the rest of the list is taken; "keep-alive, Upgrade"
    // gives "keep-alive", then "Upgrade" once trimmed.
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (ascii_iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto query = target.substr(q + 1);
  std::optional<std::string> found;
  while (true) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      // Names are decoded before they are compared, so "session%49d" counts as "sessionId" and a
      // repeat spelled that way still voids the result.
      std::string k = percent_decode_query(pair.substr(0, eq));
      if (k == key) {
        if (found) return std::nullopt;
        // Only the first "=" splits: "a=b=c" gives "b=c", while a bare "a" is present with an
        // empty value.
        found = eq == std::string_view::npos ? std::string() : percent_decode_query(pair.substr(eq + 1));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

UpgradeVerdict check_engine_upgrade(const UpgradeRequest& req, std::string_view session_id) {
  // The same rules the WebSocket layer applies; checked here so that a breach
  // gets no answer at all instead of the layer's own 400 or 426.
  if (req.version != 11 || req.method != "GET" || !req.has_host) return UpgradeVerdict::broken;
  if (!has_token(req.connection, "upgrade") || !has_token(req.upgrade, "websocket")) return UpgradeVerdict::broken;
  if (req.key.empty() || req.key.size() > 24 || req.ws_version != "13") return UpgradeVerdict::broken;
  std::string_view target = req.target;
  auto path = target.substr(0, target.find('?'));
  if (path != "/debug/ws") return UpgradeVerdict::forbidden;
  auto sid = query_value(target, "sessionId");
  auto role = query_value(target, "role");
  if (!sid || *sid != session_id || !role || *role != "engine") return UpgradeVerdict::forbidden;
  return UpgradeVerdict::accept;
}

}  // namespace kivo
