/*
 * Turns the raw bytes of an HTTP/1 request head into method, target and headers, and answers the
 * questions a connection asks before it serves them: how long the body is, and whether the request
 * is meant for this machine. Parsing keeps no state between calls, so a caller whose head is
 * incomplete reads more and parses the whole buffer again. The header helpers then work on the
 * list that a complete parse filled in.
 */
#include "service/server/request_head.hpp"

#include <charconv>
#include <limits>

#include "service/util/text.hpp"

namespace kivo {

namespace {

// The `| 0x20` folds upper case onto lower, so one range covers both; bytes from 0x80 up stay
// above 'z' and are refused.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_target_char(unsigned char c) { return (c >= 0x21 && c <= 0x7e) || c >= 0x80; }

// CR and LF are left out, so a value stops at its line end; any other control byte stops it too
// and then fails as a missing line end.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80; }

// Consume a line end (CR LF, or a lone LF) at `pos`.
bool take_line_end(std::string_view s, std::size_t& pos) {
  // On failure `pos` stays where it was, which lets callers tell a CR whose LF has yet to arrive
  // from a wrong byte.
  if (pos < s.size() && s[pos] == '\r') {
    if (pos + 1 < s.size() && s[pos + 1] == '\n') {
      pos += 2;
      return true;
    }
    return false;
  }
  if (pos < s.size() && s[pos] == '\n') {
    ++pos;
    return true;
  }
  return false;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The offset just past the blank line, where a body would start: "GET / HTTP/1.1\r\n\r\n" gives 14
// + 4 = 18. Only CR LF pairs count here, although the parser also takes a lone LF.
std::optional<std::size_t> find_request_head_end(std::string_view buffer) {
  auto at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

HeadParseResult parse_request_head(std::string_view s) {
  HeadParseResult out;
  std::size_t pos = 0;
  // Empty lines before the request line are skipped, as HTTP/1 allows.
  while (pos < s.size() && (s[pos] == '\r' || s[pos] == '\n')) {
    if (s[pos] == '\r' && (pos + 1 >= s.size() || s[pos + 1] != '\n')) break;
    pos += s[pos] == '\r' ? 2 : 1;
  }
  if (pos >= s.size()) return out;  // incomplete
  auto malformed = [&] {
    out.state = HeadParse::malformed;
    out.head = {};
    return out;
  };
  // Running out of bytes is no error: the default result goes back, with an empty head.
  auto incomplete_or_malformed = [&](std::size_t at) { return at >= s.size() ? HeadParseResult{} : malformed(); };

  std::size_t start = pos;
  while (pos < s.size() && is_token_char(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos >= s.size()) return incomplete_or_malformed(pos);
  if (pos == start || s[pos] != ' ') return malformed();
  std::string method(s.substr(start, pos - start));
  ++pos;
  start = pos;
  while (pos < s.size() && is_target_char(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos >= s.size()) return incomplete_or_malformed(pos);
  if (pos == start || s[pos] != ' ') return malformed();
  std::string target(s.substr(start, pos - start));
  ++pos;
  if (s.size() - pos < 8) return incomplete_or_malformed(s.size());
  std::string_view version = s.substr(pos, 8);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return malformed();
  pos += 8;
  if (pos >= s.size()) return out;
  // A failure on the last byte counts as incomplete: after "HTTP/1.1\r" the LF may still come.
  if (!take_line_end(s, pos)) return pos + 1 >= s.size() ? out : malformed();

  HeaderList headers;
  for (;;) {
    if (pos >= s.size()) return out;
    if (s[pos] == '\r' || s[pos] == '\n') {
      if (!take_line_end(s, pos)) return pos + 1 >= s.size() ? out : malformed();
      break;
    }
    start = pos;
    while (pos < s.size() && is_token_char(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos >= s.size()) return out;
    // The colon must touch the name, so "Host : x" is malformed, and so is a continuation line
    // that starts with a space.
    if (pos == start || s[pos] != ':') return malformed();
    std::string_view name = s.substr(start, pos - start);
    ++pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    start = pos;
    while (pos < s.size() && is_value_char(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos >= s.size()) return out;
    std::string_view value = s.substr(start, pos - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!take_line_end(s, pos)) return pos + 1 >= s.size() ? out : malformed();
    // Checked before adding, so exactly `k_max_request_headers` headers pass and one more is
    // malformed.
    if (headers.size() == k_max_request_headers) return malformed();
    headers.emplace_back(std::string(name), utf8_lossy(value));
  }

  out.state = HeadParse::complete;
  out.head.method = std::move(method);
  out.head.target = std::move(target);
  for (const auto& [name, value] : headers) {
    if (ascii_iequals(name, "upgrade") && ascii_iequals(value, "websocket")) out.head.is_websocket_upgrade = true;
  }
  out.head.headers = std::move(headers);
  return out;
}

// The result points into `headers`, so it is valid only while that list lives unchanged.
const std::pair<std::string, std::string>* find_content_length_header(const HeaderList& headers) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.first, "content-length")) return &h;
  }
  return nullptr;
}

std::optional<std::uint64_t> parse_content_length_value(const std::pair<std::string, std::string>* header) {
  if (!header) return std::nullopt;
  std::string_view v = trim_unicode(header->second);
  // `from_chars` takes no plus sign, so one is dropped first: "+12" gives 12, "++12" nothing.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (!all_digits(v)) return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Digits too many for 64 bits end here, as 18446744073709551616 does, rather than wrapping
  // round.
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

bool is_loopback_host(std::string_view host) {
  std::string h = ascii_lower(host);
  std::string_view name = h;
  std::string_view port;
  if (!name.empty() && name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    port = name.substr(close + 1);
    // The brackets stay in the name: "[::1]:8080" splits into "[::1]" and ":8080".
    name = name.substr(0, close + 1);
  } else {
    auto colon = name.find(':');
    if (colon != std::string_view::npos) {
      port = name.substr(colon);
      name = name.substr(0, colon);
    }
  }
  // A colon needs digits after it, so "localhost:" is refused; the port's range is not checked.
  if (!port.empty() && (port.front() != ':' || !all_digits(port.substr(1)))) return false;
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

bool is_loopback_origin(std::string_view origin) {
  std::string o = ascii_lower(origin);
  std::string_view rest = o;
  if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else
    return false;
  return is_loopback_host(rest);
}

// Each Host and Origin present must name loopback, so one foreign value among several refuses the
// request. Origin may be absent, Host may not.
bool is_request_for_loopback(const ParsedRequestHead& head) {
  bool host_seen = false;
  for (const auto& [name, value] : head.headers) {
    if (ascii_iequals(name, "host")) {
      host_seen = true;
      if (!is_loopback_host(value)) return false;
    } else if (ascii_iequals(name, "origin")) {
      if (!is_loopback_origin(value)) return false;
    }
  }
  return host_seen;
}

}  // namespace kivo
