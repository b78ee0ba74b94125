#include "service/server/connection.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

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

void InputSink::drain(int fd) {
  std::array<char, k_copy_size> sink;
  while (open) {
    ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    open = false;  // the end of its input, or a failure: nothing more to read
  }
}

asio::awaitable<bool> wait_writable(tcp::socket& socket, InputSink& input) {
  using namespace asio::experimental::awaitable_operators;
  input.drain(socket);
  if (!input.open) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, nothrow);
    co_return !ec;
  }
  // Whichever comes first: room to write, or more input to drop.
  auto writable = socket.async_wait(tcp::socket::wait_write, nothrow);
  auto readable = socket.async_wait(tcp::socket::wait_read, nothrow);
  auto first = co_await (std::move(writable) || std::move(readable));
  auto ec = first.index() == 0 ? std::get<0>(std::get<0>(first)) : std::get<0>(std::get<1>(first));
  co_return !ec;
}

asio::awaitable<bool> send_all(tcp::socket& socket, std::span<asio::const_buffer> buffers, InputSink& input,
                               bool more) {
  int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
#if defined(MSG_MORE)
  if (more) flags |= MSG_MORE;
#else
  (void)more;
#endif
  std::array<iovec, 4> iov{};
  std::size_t count = std::min(buffers.size(), iov.size());
  for (std::size_t i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<void*>(buffers[i].data());
    iov[i].iov_len = buffers[i].size();
  }
  std::size_t first = 0;
  while (first < count) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = count - first;
    ssize_t n = ::sendmsg(socket.native_handle(), &msg, flags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool writable = co_await wait_writable(socket, input);
      if (!writable) co_return false;
      continue;
    }
    if (n < 0) co_return false;
    auto left = static_cast<std::size_t>(n);
    while (left > 0 && first < count) {
      std::size_t take = std::min(left, iov[first].iov_len);
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
      iov[first].iov_len -= take;
      left -= take;
      if (iov[first].iov_len == 0) ++first;
    }
  }
  co_return true;
}

asio::awaitable<void> finish_reply(tcp::socket& socket, InputSink& input) {
  // A client that has closed its side sends nothing more that could reset the reply.
  if (!input.open) co_return;
  // Closing while input is unread, or arrives later, resets the connection,
  // which can destroy the reply before the client has read it: bytes a client
  // sends after its head come at any time, not only together with it.
  co_await linger_close(socket);
}

namespace {

// Room for the largest head that is still accepted: one read past the limit.
constexpr std::size_t k_head_buffer_limit = k_max_request_head_bytes + k_read_size;

// Make room for one more read at the end of `buffer`, growing in steps that never pass the limit.
void make_room_for_read(std::string& buffer) {
  std::size_t need = buffer.size() + k_read_size;
  if (need <= buffer.capacity()) return;
  buffer.reserve(std::min(std::max(need, buffer.capacity() * 2), std::max(need, k_head_buffer_limit)));
}

}  // namespace

asio::awaitable<void> serve_web_connection(tcp::socket socket, std::shared_ptr<const ServedRoots> roots,
                                           std::string received) {
  std::string buffer = std::move(received);
  buffer.reserve(k_head_capacity);
  std::size_t head_end = 0;
  if (auto end = find_request_head_end(buffer)) head_end = *end;
  while (head_end == 0) {
    // Read straight into the buffer: a connection holds its head once, not also a read chunk.
    std::size_t old = buffer.size();
    make_room_for_read(buffer);
    buffer.resize(old + k_read_size);
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data() + old, k_read_size), nothrow);
    buffer.resize(old + n);
    if (ec || n == 0) co_return;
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
  // The head now lives in its parsed form; a long proxied request keeps no second copy.
  std::string().swap(buffer);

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

  auto file = open_static_file(head.target, roots->engine_root, roots->project_root);
  if (file) {
    InputSink input;
    co_await reply_with_file(socket, head, std::move(*file), input);
    co_return;
  }
  co_await proxy_to_dev_server(socket, head, std::move(rest), *roots);
}

}  // namespace kivo::web
