#include "service/server/web_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "service/server/request_head.hpp"
#include "service/server/static_files.hpp"
#include "service/util/fs.hpp"
#include "service/util/runtime.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One event loop on a thread of its own, with its own copies of the listening
// sockets: connections are accepted and served where they arrive, without
// handing them between threads.
struct ServerWorker {
  asio::io_context io{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // touched only on the worker's thread
};

struct WebServerControl {
  std::vector<std::shared_ptr<ServerWorker>> workers;
  std::atomic<bool> stopping{false};

  // Stop listening everywhere; connections go on until they end.
  void close_acceptors() {
    if (stopping.exchange(true)) return;
    for (auto& w : workers) {
      asio::post(w->io, [w] {
        for (auto& a : w->acceptors) {
          error_code ec;
          a->close(ec);
        }
      });
    }
  }
};

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t k_read_size = 4096;
constexpr std::size_t k_head_capacity = 8192;
constexpr std::size_t k_copy_size = 8192;
// How long a closing connection keeps reading what the client still sends, so
// that the reply is not lost to a reset.
constexpr auto k_linger_time = std::chrono::seconds(2);
constexpr std::size_t k_linger_bytes = 1 << 20;
constexpr std::uintmax_t k_inline_read_limit = 256 * 1024;
constexpr unsigned k_max_workers = 16;

// Once per process, whatever number of servers it starts.
std::atomic<bool> g_dev_server_warning_shown{false};

struct Roots {
  fs::path engine_root;
  fs::path project_root;
  std::uint16_t dev_port;
};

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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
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

std::string request_line(const ParsedRequestHead& head, std::uint16_t dev_port) {
  return head.method + " " + head.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dev_port) + "\r\n";
}

// The open file `fd` up to the `size` bytes fstat found (what a file grows by
// meanwhile waits for the next request, as with the large files); `fd` is closed.
Result<std::string> read_open_file(int fd, std::size_t size) {
  // A size of 0 may also be a file that does not know its size (as in /proc): read to its end.
  bool to_end = size == 0;
  std::string out(to_end ? k_copy_size : size, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = Error::from_errno();
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (to_end && got == out.size()) out.resize(out.size() * 2);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

std::string file_reply_head(std::string_view key, std::uintmax_t length) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type_for_extension(key)) +
                     "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " + std::to_string(length) +
                     "\r\nConnection: close\r\n";
  if (key == ".html") {
    text += "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n";
  }
  text += "\r\n";
  return text;
}

#if defined(__linux__)
// Send `size` bytes of the open file `fd` straight from the page cache,
// waiting whenever the socket is full; false when the transfer broke off.
asio::awaitable<bool> send_file_body(tcp::socket& socket, int fd, off_t size) {
  error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return false;
  off_t offset = 0;
  while (offset < size) {
    std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, 1 << 30));
    ssize_t n = ::sendfile(socket.native_handle(), fd, &offset, chunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, nothrow);
      if (wec) co_return false;
      continue;
    }
    co_return false;  // a read error, or the file shrank
  }
  co_return true;
}
#endif

asio::awaitable<void> reply_with_file(tcp::socket& socket, const ParsedRequestHead& head, fs::path file,
                                      bool body_pending) {
  std::string key = extension_key_of(file);
  bool head_only = iequals(head.method, "HEAD");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    co_await write_http_error_response(socket, 500, "500 Internal Server Error");
    co_await linger_close(socket);
    co_return;
  }
  auto size = static_cast<std::uintmax_t>(st.st_size);
#if defined(__linux__)
  if (size > k_inline_read_limit) {
    // Large files (video, audio, the engine's WebAssembly) go out without
    // being held in memory: the head with the size found now, then the bytes.
    std::string text = file_reply_head(key, size);
    auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(text), nothrow);
    bool sent = !hec;
    if (sent && !head_only) {
      // A plain statement: g++ 12 mishandles co_await inside a conditional expression.
      bool whole = co_await send_file_body(socket, fd, st.st_size);
      sent = whole;
    }
    ::close(fd);
    if (sent && body_pending) co_await linger_close(socket);
    co_return;
  }
#endif
  Result<std::string> bytes = fail("");
  if (size <= k_inline_read_limit) {
    // A small file from the page cache costs less than the two thread hops
    // to the blocking pool and back, as the lookup's own probes do.
    bytes = read_open_file(fd, static_cast<std::size_t>(size));
  } else {
    auto read = [fd, size] { return read_open_file(fd, static_cast<std::size_t>(size)); };
    auto r = co_await run_blocking(std::move(read));
    bytes = std::move(r);
  }
  if (!bytes) {
    co_await write_http_error_response(socket, 500, "500 Internal Server Error");
    co_await linger_close(socket);
    co_return;
  }
  std::string text = file_reply_head(key, bytes->size());
  std::array<asio::const_buffer, 2> buffers{asio::buffer(text), asio::buffer(*bytes)};
  if (head_only) buffers[1] = asio::const_buffer();
  auto [ec, n] = co_await asio::async_write(socket, buffers, nothrow);
  if (ec) co_return;
  if (body_pending) co_await linger_close(socket);
}

asio::awaitable<void> proxy_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string body,
                                          std::uint16_t dev_port) {
  std::uint64_t length = parse_content_length_value(find_content_length_header(head.headers)).value_or(0);
  std::array<char, k_read_size> chunk;
  while (body.size() < length) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), nothrow);
    if (ec == asio::error::eof) break;
    if (ec) co_return;
    if (n == 0) break;
    body.append(chunk.data(), n);
  }

  tcp::socket dev(client.get_executor());
  tcp::endpoint target(asio::ip::address_v4::loopback(), dev_port);
  auto [cec] = co_await dev.async_connect(target, nothrow);
  if (cec) {
    if (!g_dev_server_warning_shown.exchange(true)) {
      write_stderr_line("warn: Dev server not reachable on port " + std::to_string(dev_port) +
                        "; bundler output will fail to load.");
    }
    co_await write_http_error_response(
        client, 502, "502 Bad Gateway: no dev server on port " + std::to_string(dev_port) + ". Start it and reload.");
    co_return;
  }

  std::string text = request_line(head, dev_port);
  for (const auto& [name, value] : head.headers) {
    if (iequals(name, "connection") || iequals(name, "host")) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "Connection: close\r\n\r\n";
  auto [hec, hn] = co_await asio::async_write(dev, asio::buffer(text), nothrow);
  if (hec) co_return;
  if (!body.empty()) {
    auto [bec, bn] = co_await asio::async_write(dev, asio::buffer(body), nothrow);
    if (bec) co_return;
  }
  std::array<char, k_copy_size> copy;
  for (;;) {
    auto [rec, n] = co_await dev.async_read_some(asio::buffer(copy), nothrow);
    if (n > 0) {
      auto [wec, wn] = co_await asio::async_write(client, asio::buffer(copy.data(), n), nothrow);
      if (wec) co_return;
    }
    if (rec) break;
  }
  error_code ignored;
  client.shutdown(tcp::socket::shutdown_send, ignored);
}

// One direction of the tunnel. The end of its input becomes the end of its
// output's writing side; a failure ends both directions.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, k_copy_size> buf;
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), nothrow);
    if (n > 0) {
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.data(), n), nothrow);
      if (wec) break;
    }
    if (rec == asio::error::eof) {
      error_code ec;
      to.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (rec) break;
  }
  error_code ec;
  from.close(ec);
  to.close(ec);
}

asio::awaitable<void> tunnel_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string rest,
                                           std::uint16_t dev_port) {
  using namespace asio::experimental::awaitable_operators;
  tcp::socket dev(client.get_executor());
  tcp::endpoint target(asio::ip::address_v4::loopback(), dev_port);
  auto [cec] = co_await dev.async_connect(target, nothrow);
  if (cec) co_return;
  std::string text = request_line(head, dev_port);
  for (const auto& [name, value] : head.headers) {
    if (iequals(name, "host")) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  text += rest;
  auto [wec, wn] = co_await asio::async_write(dev, asio::buffer(text), nothrow);
  if (wec) co_return;
  auto up = pump(client, dev);
  auto down = pump(dev, client);
  co_await (std::move(up) && std::move(down));
}

asio::awaitable<void> serve_web_connection(tcp::socket socket, std::shared_ptr<const Roots> roots) {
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

asio::awaitable<void> accept_web_connections(std::shared_ptr<WebServerControl> control, tcp::acceptor* acceptor,
                                             std::shared_ptr<const Roots> roots) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(nothrow);
    if (ec) break;
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve_web_connection(std::move(socket), roots), [](std::exception_ptr) {});
  }
  // Shutdown, or a failed accept: stop listening on every address.
  control->close_acceptors();
}

enum class SharePort : bool { no, yes };

// Open a listener on `address`:`port`; the error when it cannot be bound.
error_code listen_on(tcp::acceptor& acceptor, const asio::ip::address& address, std::uint16_t port,
                     SharePort share = SharePort::no) {
  error_code ec;
  tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
#if defined(SO_REUSEPORT)
  if (!ec && share == SharePort::yes) {
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  }
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
#if defined(TCP_DEFER_ACCEPT)
  // Hand over connections once their request has begun to arrive, so that the
  // first read finds it; a failure only costs that shortcut.
  if (!ec) {
    error_code ignored;
    acceptor.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_DEFER_ACCEPT>(1), ignored);
  }
#endif
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// Listeners on 127.0.0.1 and, where the machine has IPv6, ::1 at one port. The
// port is taken when either address has it in use; ::1 failing otherwise
// leaves the IPv4 listener alone.
error_code bind_loopback(const asio::any_io_executor& ex, std::uint16_t port,
                         std::vector<std::unique_ptr<tcp::acceptor>>& out) {
  out.clear();
  auto v4 = std::make_unique<tcp::acceptor>(ex);
  error_code ec = listen_on(*v4, asio::ip::address_v4::loopback(), port);
  if (ec) return ec;
  std::uint16_t bound = v4->local_endpoint(ec).port();
  if (ec) return ec;
  auto v6 = std::make_unique<tcp::acceptor>(ex);
  error_code ec6 = listen_on(*v6, asio::ip::address_v6::loopback(), bound);
  if (ec6 == asio::error::address_in_use) return ec6;
  out.push_back(std::move(v4));
  if (!ec6) out.push_back(std::move(v6));
  return {};
}

unsigned worker_count() {
#if defined(__linux__)
  return std::clamp(std::thread::hardware_concurrency(), 1u, k_max_workers);
#else
  // Only Linux spreads the connections of a shared port over its listeners.
  return 1;
#endif
}

// Bind every worker's listeners at `port` (0: the system's choice); the port
// bound, or the bind error. The port is first claimed with ordinary listeners,
// so that one in use anywhere (also by another group sharing a port) counts as
// taken; then each worker gets listeners of its own on it, and the kernel
// spreads the connections over them.
Result<std::uint16_t> bind_workers(WebServerControl& control, std::uint16_t port, error_code& ec) {
  for (unsigned i = 0; i < worker_count(); ++i) control.workers.push_back(std::make_shared<ServerWorker>());
  auto& first = *control.workers.front();
  std::vector<std::unique_ptr<tcp::acceptor>> claim;
  ec = bind_loopback(first.io.get_executor(), port, claim);
  if (ec) return fail(Error::from_code(ec));
  std::uint16_t bound = claim.front()->local_endpoint(ec).port();
  if (ec) return fail(Error::from_code(ec));
  bool with_v6 = claim.size() == 2;
  if (control.workers.size() == 1) {
    first.acceptors = std::move(claim);
    return bound;
  }
  claim.clear();
  for (auto& w : control.workers) {
    std::vector<asio::ip::address> addresses{asio::ip::address_v4::loopback()};
    if (with_v6) addresses.push_back(asio::ip::address_v6::loopback());
    for (const auto& address : addresses) {
      auto acceptor = std::make_unique<tcp::acceptor>(w->io);
      ec = listen_on(*acceptor, address, bound, SharePort::yes);
      if (ec) {
        // Taken in the moment between the claim and now.
        for (auto& other : control.workers) other->acceptors.clear();
        return fail(Error::from_code(ec));
      }
      w->acceptors.push_back(std::move(acceptor));
    }
  }
  return bound;
}

void run_workers(const std::shared_ptr<WebServerControl>& control, const std::shared_ptr<const Roots>& roots) {
  for (auto& w : control->workers) {
    for (auto& a : w->acceptors) {
      asio::co_spawn(w->io, accept_web_connections(control, a.get(), roots), [](std::exception_ptr) {});
    }
    // The worker ends by itself once its listeners are closed and its last connection is over.
    std::thread([w] { w->io.run(); }).detach();
  }
}

}  // namespace

WebServerHandle::WebServerHandle(std::string url_, std::uint16_t port_, std::shared_ptr<WebServerControl> control)
    : url(std::move(url_)), port(port_), m_control(std::move(control)) {}

WebServerHandle& WebServerHandle::operator=(WebServerHandle&& other) noexcept {
  if (this != &other) {
    shutdown();
    url = std::move(other.url);
    port = other.port;
    m_control = std::move(other.m_control);
  }
  return *this;
}

WebServerHandle::~WebServerHandle() { shutdown(); }

void WebServerHandle::shutdown() {
  auto control = std::move(m_control);
  if (!control) return;
  control->close_acceptors();
}

asio::awaitable<Result<WebServerHandle>> start_web_server(WebServerOptions options) {
  std::shared_ptr<WebServerControl> control;
  std::uint16_t port = options.port;
  std::uint16_t bound = 0;
  int silent_retries = 0;
  for (int attempt = 0;;) {
    control = std::make_shared<WebServerControl>();
    error_code ec;
    auto r = bind_workers(*control, port, ec);
    if (r) {
      bound = *r;
      break;
    }
    if (ec == asio::error::address_in_use && port == 0 && silent_retries < k_max_port_attempts) {
      // The system's port was free on 127.0.0.1 but not on ::1: ask again.
      ++silent_retries;
      continue;
    }
    if (ec == asio::error::address_in_use && attempt < k_max_port_attempts) {
      std::uint16_t next = port == 65535 ? port : static_cast<std::uint16_t>(port + 1);
      write_stderr_line("warn: Port " + std::to_string(port) + " in use, trying " + std::to_string(next) + "...");
      port = next;
      ++attempt;
      continue;
    }
    co_return fail(std::move(r.error()));
  }
  auto roots = std::make_shared<const Roots>(Roots{options.engine_root, options.project_root, options.dev_port});
  run_workers(control, roots);
  co_return WebServerHandle("http://localhost:" + std::to_string(bound), bound, control);
}

asio::awaitable<Result<WebServerHandle>> start_web_server_with_default_dev_port(fs::path project_root,
                                                                                fs::path engine_root,
                                                                                std::uint16_t port) {
  WebServerOptions options{std::move(project_root), std::move(engine_root), port, k_default_dev_port};
  auto r = co_await start_web_server(std::move(options));
  co_return r;
}

}  // namespace kivo
