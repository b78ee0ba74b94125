/*
 * Provides the network ends that tests talk to: a small HTTP and WebSocket server, a raw TCP
 * client and helpers that occupy or look for ports. The server runs its coroutines on one thread
 * of its own; each connection is read once, recorded and then either echoed as a WebSocket or
 * answered with a single response. The test thread sees the recorded requests only through the
 * mutex in the shared state, and wait_for() sleeps on the condition variable that record()
 * signals. The raw client and the port holders use plain sockets and close them in their
 * destructors.
 */
#include "dev_server_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "service/util/text.hpp"

namespace kivo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Makes awaited operations return their error code in a tuple instead of throwing, so a dropped
// connection simply ends its coroutine.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
}

// Header names compare without regard to case, and the first match wins; header_count() shows
// whether there were duplicates.
std::optional<std::string> PeerRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == ascii_lower(name)) return v;
  return std::nullopt;
}

std::size_t PeerRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == ascii_lower(name)) ++n;
  return n;
}

// Used by both the server thread and the test thread: mutex guards requests and reply_body. The
// acceptor is built on io, so io must stay declared before it.
struct DevServerPeer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<PeerRequest> requests;
  std::optional<std::string> reply_body;

  void record(PeerRequest r) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
    cv.notify_all();
  }
};

namespace {

// The coroutines hold the state by plain pointer: their frames live in the state's own
// io_context, so a shared owner there would keep the state, and with it the frames, alive
// for ever. The peer's destructor joins the thread before the state goes.
asio::awaitable<void> serve_peer(DevServerPeer::State* state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // 64 << 20 is 67,108,864 bytes; Beast's default limit for requests is 1 MiB.
  parser.body_limit(64 << 20);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, nothrow);
  if (ec) co_return;
  auto req = parser.release();
  PeerRequest rec;
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  rec.version = static_cast<int>(req.version());
  // Repeated fields stay separate entries in their order of arrival, which header_count() depends
  // on.
  for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  rec.body = req.body();
  rec.websocket = websocket::is_upgrade(req);
  // Recorded before any reply goes out, so a client that has its response will also find its
  // request in requests().
  state->record(rec);
  if (rec.websocket) {
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    // The upgrade request has already been read from the socket, so it is handed over here;
    // otherwise the accept would wait for a second one.
    auto [aec] = co_await ws.async_accept(req, nothrow);
    if (aec) co_return;
    // Echoes messages until a read or write fails, which includes the client closing the
    // connection.
    for (;;) {
      beast::flat_buffer msg;
      auto [rec2, m] = co_await ws.async_read(msg, nothrow);
      if (rec2) co_return;
      // Replies with the type received, so a binary message comes back as binary.
      ws.text(ws.got_text());
      auto [wec, w] = co_await ws.async_write(msg.data(), nothrow);
      if (wec) co_return;
    }
  }
  http::response<http::string_body> res{http::status::ok, 11};
  {
    // The lock ends with this block, before the write is awaited. Held across a suspension, it
    // would deadlock the only server thread as soon as another connection called record().
    std::lock_guard lock(state->mutex);
    // Without a set body, a request for /a.js?v=2 is answered with "dev:/a.js?v=2".
    res.body() = state->reply_body.value_or("dev:" + rec.target);
  }
  res.set(http::field::content_type, "text/plain");
  res.set(http::field::connection, "close");
  res.prepare_payload();
  co_await http::async_write(stream, res, nothrow);
  beast::error_code ignored;
  // Closes the sending side, so a client that reads to the end sees it right after the response.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_peer(DevServerPeer::State* state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(nothrow);
    if (ec) co_return;
    // Each connection gets its own coroutine, so an open WebSocket does not hold up the next
    // accept.
    asio::co_spawn(state->io, serve_peer(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

// The socket is bound and listening before the constructor returns, so a client can connect at
// once. Port 0 lets the system choose, and the real number is read back afterwards.
DevServerPeer::DevServerPeer(std::uint16_t port) : m_state(std::make_shared<State>()) {
  tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  m_state->acceptor.open(ep.protocol());
  m_state->acceptor.set_option(tcp::acceptor::reuse_address(true));
  m_state->acceptor.bind(ep);
  m_state->acceptor.listen();
  m_state->port = m_state->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because run() returns immediately when there is no work.
  asio::co_spawn(m_state->io, accept_peer(m_state.get()), asio::detached);
  m_state->thread = std::thread([s = m_state.get()] { s->io.run(); });
}

DevServerPeer::~DevServerPeer() {
  // The pending accept would keep run() going for ever, so the stop has to come before the join.
  m_state->io.stop();
  m_state->thread.join();
}

std::uint16_t DevServerPeer::port() const { return m_state->port; }

std::vector<PeerRequest> DevServerPeer::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->requests;
}

std::optional<PeerRequest> DevServerPeer::wait_for(std::string_view path, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_state->mutex);
  std::optional<PeerRequest> found;
  // The predicate is tested before the first wait, so a request that has already arrived is
  // returned at once. After the limit found is still empty.
  m_state->cv.wait_for(lock, limit, [&] {
    for (const auto& r : m_state->requests) {
      // Compares without the query: /a.js?v=2 matches /a.js. With no question mark, find() gives
      // npos and the whole target is kept.
      if (std::string_view(r.target).substr(0, r.target.find('?')) == path) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

void DevServerPeer::set_reply_body(std::string body) {
  std::lock_guard lock(m_state->mutex);
  m_state->reply_body = std::move(body);
}

// ---- RawClient ----

RawClient::RawClient(std::uint16_t port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run for an object whose constructor throws, so the socket is closed
  // here by hand.
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(m_fd);
    m_fd = -1;
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
}

RawClient::~RawClient() {
  if (m_fd >= 0) ::close(m_fd);
}

// Loops because a send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error, where SIGPIPE would end the test process. On false, some bytes may
// already have gone out.
bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends only the sending side; the reply can still be read.
void RawClient::shutdown_send() { ::shutdown(m_fd, SHUT_WR); }

// Stops once at least count bytes are in, and may return more, since each recv takes up to 8192.
// Returns less when the limit passes, the peer closes or an error occurs.
std::string RawClient::read_some(std::size_t count, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  while (out.size() < count) {
    // The time left is worked out anew each round, so a peer that sends slowly cannot stretch the
    // limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{m_fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// SIZE_MAX is never reached, so this ends at the peer's close, an error or the limit.
std::string RawClient::read_all(std::chrono::milliseconds limit) { return read_some(SIZE_MAX, limit); }

// True for an orderly close as well as a reset. A timeout means the connection is still open and
// gives false, and so does a reply, whose first byte is consumed by the check.
bool RawClient::closed_without_reply(std::chrono::milliseconds limit) {
  pollfd p{m_fd, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (r <= 0) return false;
  char c;
  ssize_t n = ::recv(m_fd, &c, 1, 0);
  return n <= 0;
}

std::string raw_exchange(std::uint16_t port, std::string_view request) {
  RawClient client(port);
  client.send(request);
  return client.read_all();
}

// ---- ports ----

BusyPort::BusyPort(std::uint16_t port, Address address) {
  int family = address == Address::v4 ? AF_INET : AF_INET6;
  m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (address == Address::v4) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(m_fd, 16) != 0) {
    ::close(m_fd);
    throw std::runtime_error("cannot hold port " + std::to_string(port) + " busy");
  }
  // Large enough for either address family; the family then decides which port field to read.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len);
  m_port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

BusyPort::~BusyPort() {
  if (m_fd >= 0) ::close(m_fd);
}

// The source is left with -1, so only one of the two objects closes the socket.
BusyPort::BusyPort(BusyPort&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_port(other.m_port) {}

// Holds 65535, the highest port number there is; empty when it cannot be bound.
std::optional<BusyPort> hold_last_port() {
  try {
    return std::optional<BusyPort>(std::in_place, std::uint16_t{65535});
  } catch (...) {
    return std::nullopt;
  }
}

bool has_ipv6_loopback() {
  try {
    // Port 0 rules out a clash with a busy port, so a failure points to IPv6 itself.
    BusyPort p(0, BusyPort::Address::v6);
    return true;
  } catch (...) {
    return false;
  }
}

// Returns the first of count consecutive ports that could all be bound, on IPv6 too where it is
// available. Each port is released again straight after its check, so the caller gets numbers and
// not held sockets.
std::uint16_t find_free_port_run(int count) {
  std::mt19937 rng(std::random_device{}());
  // Both ends are included: base 30000 with a count of 3 tries 30000 to 30002. That lies below
  // 32768, where Linux by default starts handing out ports for outgoing connections.
  std::uniform_int_distribution<int> dist(20000, 30000);
  bool v6 = has_ipv6_loopback();
  for (int tries = 0; tries < 200; ++tries) {
    int base = dist(rng);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      try {
        BusyPort a(static_cast<std::uint16_t>(base + i), BusyPort::Address::v4);
        if (v6) BusyPort b(static_cast<std::uint16_t>(base + i), BusyPort::Address::v6);
      } catch (...) {
        // One busy port ends this run, and the outer loop draws a new base.
        ok = false;
      }
    }
    if (ok) return static_cast<std::uint16_t>(base);
  }
  throw std::runtime_error("no run of free ports found");
}

}  // namespace kivo::test
