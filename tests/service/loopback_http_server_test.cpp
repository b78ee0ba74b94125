// The fixture server itself, spoken to over a raw socket so that its framing is seen byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/http_server.hpp"

namespace kivo::test {
namespace {

// Sends one request and reads until the server closes the connection, so it relies on the server
// closing after each reply. The checks are EXPECT because ASSERT works only in functions that
// return void.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(LoopbackHttpServer, ServesFramingsAndRecordsRequests) {
  LoopbackHttpServer server;
  server.serve_bytes("/plain", "hello");
  // Six bytes in chunks of four give "abcd", then "ef", then the zero-length chunk that ends the
  // body.
  Response chunked = bytes_response("abcdef");
  chunked.framing = Framing::chunked;
  chunked.chunk_size = 4;
  server.serve("/chunked", chunked);
  Response custom = bytes_response("xyz");
  // Sent as given in place of the computed length, so a test can offer a client an unusual header.
  custom.content_length = "+3";
  server.serve("/custom", custom);
  server.redirect("/moved", "/plain");

  struct Case {
    const char* target;
    std::string expected_tail;
    const char* status_line;
  } cases[] = {
      {"/plain?x=1", "Content-Length: 5\r\nConnection: close\r\n\r\nhello", "HTTP/1.1 200 OK\r\n"},
      {"/chunked", "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"/custom", "Content-Length: +3\r\nConnection: close\r\n\r\nxyz", "HTTP/1.1 200 OK\r\n"},
      {"/moved", "Location: /plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 302 Found\r\n"},
      {"/nothing", "Content-Length: 9\r\nConnection: close\r\n\r\nnot found", "HTTP/1.1 404 Not Found\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = raw_exchange(server.port(), std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nX-Test: 1\r\n\r\n");
    // The whole reply is compared, so an extra header or a stray byte fails too.
    EXPECT_EQ(reply, c.status_line + c.expected_tail);
  }
  auto seen = server.requests_for("/plain");
  // The path matches without its query, while the recorded target keeps it. The raw client does
  // not follow the redirect, so /plain was asked for once.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/plain?x=1");
  // Sent as X-Test and found as x-test: the lookup ignores case.
  EXPECT_EQ(seen[0].header("x-test"), "1");
  // The unknown path is recorded as well.
  EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace kivo::test
