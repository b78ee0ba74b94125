/*
 * Checks the parsing of an HTTP/1 request head and the decisions drawn from it: WebSocket upgrade,
 * body length and whether the request is meant for the local machine. Parsing gives one of three
 * states, and the head's fields are read here after a complete parse. The length and loopback
 * checks also work on header lists built by hand, so they do not depend on the parser.
 */
#include "service/server/request_head.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(RequestHead, ParsesTheRequestLineAndHeadersInOrder) {
  // Blank lines before the request line are skipped. Header names keep their spelling, values lose
  // the spaces around them, and path() ends at the question mark.
  auto r = parse_request_head("\r\nGET /a?b=1 HTTP/1.0\r\nHost: localhost\r\nX-Two:  v  \r\nUPGRADE: WebSocket\r\n\r\n");
  ASSERT_EQ(r.state, HeadParse::complete);
  EXPECT_EQ(r.head.method, "GET");
  EXPECT_EQ(r.head.target, "/a?b=1");
  EXPECT_EQ(r.head.path(), "/a");
  ASSERT_EQ(r.head.headers.size(), 3u);
  EXPECT_EQ(r.head.headers[1].first, "X-Two");
  EXPECT_EQ(r.head.headers[1].second, "v");
  EXPECT_TRUE(r.head.is_websocket_upgrade);
}

TEST(RequestHead, ThreeWayResults) {
  // Line breaks alone are incomplete because no request line has arrived yet. A second space after
  // GET, a header line starting with a space and a control character in a value are errors that
  // more input cannot cure.
  struct Case {
    std::string head;
    HeadParse state;
  } cases[] = {
      {"\r\n\r\n", HeadParse::incomplete},
      {"GET / HTTP/1.1\r\n\r\n", HeadParse::complete},
      {"GET /\r\n\r\n", HeadParse::malformed},
      {"GET / HTTP/2.0\r\n\r\n", HeadParse::malformed},
      {"G(T / HTTP/1.1\r\n\r\n", HeadParse::malformed},
      {"GET  / HTTP/1.1\r\n\r\n", HeadParse::malformed},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", HeadParse::malformed},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HeadParse::malformed},
      {"GET / HTTP/1.1\r\nA: x\r\n folded\r\n\r\n", HeadParse::malformed},
      {"GET / HTTP/1.1\r\nA: \x01\r\n\r\n", HeadParse::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(parse_request_head(c.head).state, c.state);
  }
}

TEST(RequestHead, SixtyFourHeadersFitAndSixtyFiveDoNot) {
  auto head = [](int n) {
    std::string s = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < n; ++i) s += "H" + std::to_string(i) + ": v\r\n";
    return s + "\r\n";
  };
  // The limit is inclusive. One header more makes the head malformed, not incomplete, so a caller
  // does not wait for more data.
  EXPECT_EQ(parse_request_head(head(64)).state, HeadParse::complete);
  EXPECT_EQ(parse_request_head(head(65)).state, HeadParse::malformed);
}

TEST(RequestHead, UpgradeMatchesTheWholeValueInAnyCase) {
  EXPECT_TRUE(parse_request_head("GET /ws HTTP/1.1\r\nuPgRaDe: WEBSOCKET\r\n\r\n").head.is_websocket_upgrade);
  // The value is compared as a whole and not split at commas, so a list containing websocket is no
  // upgrade.
  EXPECT_FALSE(parse_request_head("GET /ws HTTP/1.1\r\nUpgrade: websocket, h2c\r\n\r\n").head.is_websocket_upgrade);
}

TEST(RequestHead, InvalidUtf8InValuesBecomesReplacementCharacters) {
  // The literal is split because b is a hex digit and would become part of the \xff escape. The
  // one bad byte turns into the three bytes of U+FFFD.
  auto r = parse_request_head("GET / HTTP/1.1\r\nX: a\xff" "b\r\n\r\n");
  ASSERT_EQ(r.state, HeadParse::complete);
  EXPECT_EQ(r.head.headers[0].second, "a\xEF\xBF\xBD" "b");
}

TEST(ContentLength, FirstHeaderCountsAndOnlyPlainNumbersParse) {
  // Spaces around the number and one leading plus are accepted. The last value is 2^64, one above
  // the 64-bit maximum, and gives no result instead of wrapping to 0.
  struct Case {
    const char* value;
    std::optional<std::uint64_t> parsed;
  } cases[] = {
      {"12", 12}, {" 12 ", 12}, {"+12", 12}, {"0", 0}, {"-1", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"1 2", std::nullopt}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    HeaderList headers{{"Content-Length", c.value}};
    EXPECT_EQ(parse_content_length_value(find_content_length_header(headers)), c.parsed);
  }
  // Names match in any case and the first header decides. Its "x" does not parse, and the valid 5
  // after it is not used instead.
  HeaderList two{{"content-LENGTH", "x"}, {"Content-Length", "5"}};
  EXPECT_EQ(parse_content_length_value(find_content_length_header(two)), std::nullopt);
  // A null pointer stands for a missing header and gives no length, the same result as an
  // unreadable one.
  EXPECT_EQ(parse_content_length_value(nullptr), std::nullopt);
}

TEST(LoopbackCheck, HostsAndOrigins) {
  for (const char* host : {"localhost", "LOCALHOST:6320", "127.0.0.1", "127.0.0.1:80", "[::1]", "[::1]:6320"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // The name must match entirely, so a localhost prefix is not enough. A colon must be followed by
  // a port number, and the IPv6 address needs its brackets.
  for (const char* host : {"evil.com", "localhost.evil.com", "127.0.0.2", "[::2]", "localhost:", "localhost:x",
                           "::1", "", "0.0.0.0:6320"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  for (const char* origin : {"http://localhost:6320", "https://127.0.0.1", "http://[::1]:5173"}) {
    EXPECT_TRUE(is_loopback_origin(origin)) << origin;
  }
  // An origin needs http or https and a loopback host, with nothing after the port; even a path on
  // localhost is refused.
  for (const char* origin : {"null", "http://evil.com", "file://", "http://localhost:6320/x", "ws://localhost"}) {
    EXPECT_FALSE(is_loopback_origin(origin)) << origin;
  }
  ParsedRequestHead head;
  // A request without a Host header is refused. Host alone is enough when no Origin is sent, but
  // an Origin that is present must be loopback as well.
  EXPECT_FALSE(is_request_for_loopback(head));
  head.headers = {{"Host", "localhost:1"}};
  EXPECT_TRUE(is_request_for_loopback(head));
  head.headers.push_back({"Origin", "http://evil.com"});
  EXPECT_FALSE(is_request_for_loopback(head));
}

}  // namespace
}  // namespace kivo
