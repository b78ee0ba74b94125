#include "service/server/connection.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "service/server/static_files.hpp"

namespace kivo::web {

using boost::system::error_code;

namespace {

constexpr std::size_t k_head_capacity = 8192;
// How long a closing connection keeps reading what the client still sends, so
// that the reply is not lost to a reset.
constexpr auto k_linger_time = std::chrono::seconds(2);
constexpr std::size_t k_linger_bytes = 1 << 20;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Error";
  }
}

}  // namespace

void write_stderr_line(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

asio::awaitable<void> write_http_error_response(tcp::socket& socket, int status, std::string body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body;
  auto buffer = asio::buffer(text);
  co_await asio::async_write(socket, buffer, nothrow);
}

// End the reply, then read and drop what the client still sends for a while:
// closing with unread input would reset the connection and could destroy the
// reply before the client read it.
asio::awaitable<void> linger_close(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(k_linger_time);
  auto drain = [](tcp::socket& s) -> asio::awaitable<void> {
    std::array<char, k_copy_size> sink;
    std::size_t total = 0;
    for (;;) {
      auto [rec, n] = co_await s.async_read_some(asio::buffer(sink), nothrow);
      total += n;
      if (rec || total > k_linger_bytes) co_return;
    }
  };
  auto wait = timer.async_wait(nothrow);
  auto read = drain(socket);
  co_await (std::move(read) || std::move(wait));
}

asio::awaitable<void> serve_web_connection(tcp::socket socket, std::shared_ptr<const ServedRoots> roots) {
  std::string buffer;
  buffer.reserve(k_head_capacity);
  std::array<char, k_read_size> chunk;
  std::size_t head_end = 0;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), nothrow);
    if (ec || n == 0) co_return;
    std::size_t old = buffer.size();
    buffer.append(chunk.data(), n);
    // Only the bytes just read (and the three before them) can complete the end marker.
    auto end = find_request_head_end(std::string_view(buffer).substr(old >= 3 ? old - 3 : 0));
    if (end) {
      head_end = (old >= 3 ? old - 3 : 0) + *end;
      break;
    }
    if (buffer.size() > k_max_request_head_bytes) {
      co_await write_http_error_response(socket, 431, "431 Request Header Fields Too Large");
      co_await linger_close(socket);
      co_return;
    }
  }

  HeadParseResult parsed = parse_request_head(std::string_view(buffer).substr(0, head_end));
  if (parsed.state == HeadParse::incomplete) {
    co_await write_http_error_response(socket, 400, "400 Bad Request");
    co_await linger_close(socket);
    co_return;
  }
  if (parsed.state == HeadParse::malformed) co_return;
  const ParsedRequestHead& head = parsed.head;
  std::string rest = buffer.substr(head_end);

  // Only pages of this machine, reached by a loopback name, may read the
  // project's files or the dev server: a page elsewhere, or one on a
  // rebinding domain, is turned away.
  if (!is_request_for_loopback(head)) {
    co_await write_http_error_response(socket, 403, "403 Forbidden");
    co_await linger_close(socket);
    co_return;
  }

  if (head.is_websocket_upgrade) {
    if (head.path() == "/ws") co_await tunnel_to_dev_server(socket, head, std::move(rest), roots->dev_port);
    co_return;
  }

  auto file = resolve_static_file_path(head.target, roots->engine_root, roots->project_root);
  if (file) {
    std::uint64_t length = parse_content_length_value(find_content_length_header(head.headers)).value_or(0);
    co_await reply_with_file(socket, head, std::move(*file), length > rest.size());
    co_return;
  }
  co_await proxy_to_dev_server(socket, head, std::move(rest), roots->dev_port);
}

}  // namespace kivo::web
