#pragma once

// The request head of the static web server: where it ends, its parse into
// method, target and headers, the Content-Length rule of the proxy, and the
// check that a request is meant for this loopback server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

// The header slots of the parser; a head with more headers is malformed.
inline constexpr std::size_t k_max_request_headers = 64;
// A buffer longer than this without a complete head is refused.
inline constexpr std::size_t k_max_request_head_bytes = 65536;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One parsed request head.
struct ParsedRequestHead {
  std::string method = "GET";
  std::string target = "/";
  HeaderList headers;  // in the order received; values decoded as UTF-8 with U+FFFD for invalid bytes
  bool is_websocket_upgrade = false;

  // `target` up to its first "?".
  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
};

enum class HeadParse : std::uint8_t { complete, incomplete, malformed };

struct HeadParseResult {
  HeadParse state = HeadParse::incomplete;
  ParsedRequestHead head;  // filled when complete
};

// The offset just after the first "\r\n\r\n" of `buffer`; none when it has none.
std::optional<std::size_t> find_request_head_end(std::string_view buffer);
// Parse `bytes` as an HTTP/1 request head; leading empty lines are skipped.
HeadParseResult parse_request_head(std::string_view bytes);

// The first header named "content-length" (any letter case), if any.
const std::pair<std::string, std::string>* find_content_length_header(const HeaderList& headers);
// Its trimmed value as a decimal number with an optional "+"; none when absent or not a number.
std::optional<std::uint64_t> parse_content_length_value(const std::pair<std::string, std::string>* header);

// True for "localhost", "127.0.0.1" and "[::1]", with or without a port.
bool is_loopback_host(std::string_view host);
// True for an http or https origin on a loopback host.
bool is_loopback_origin(std::string_view origin);
// True when every Host header is a loopback name (one must be there) and every
// Origin header a loopback origin: nothing else may reach the project's files.
bool is_request_for_loopback(const ParsedRequestHead& head);

}  // namespace kivo
