/*
 * Picks a port for the dev server with blocking socket calls, and separately probes a local port
 * from coroutines. Picking walks a range, testing each port by connecting and then binding, and
 * falls back to a port the system assigns. The test sockets are not handed to the caller, so the
 * port returned is not reserved.
 */
#include "service/dev_server/dev_ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/notify.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Applies to each address, so the two connection tests of one port can wait about 160 ms together.
constexpr int k_connect_limit_ms = 80;
constexpr auto k_probe_limit = std::chrono::milliseconds(200);

enum class Where { v4_loopback, v6_loopback, v4_any, v6_any };

// A socket address for `where` at `port`, with its length.
socklen_t address_of(Where where, std::uint16_t port, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (where == Where::v4_loopback || where == Where::v4_any) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(where == Where::v4_loopback ? INADDR_LOOPBACK : INADDR_ANY);
    return sizeof(sockaddr_in);
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(port);
  a->sin6_addr = where == Where::v6_loopback ? in6addr_loopback : in6addr_any;
  return sizeof(sockaddr_in6);
}

// True when a connection to `where`:`port` opens within the limit.
bool connects(Where where, std::uint16_t port) {
  sockaddr_storage ss;
  socklen_t len = address_of(where, port, ss);
  UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // No socket counts as no answer, so a machine without IPv6 does not lose the port here.
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  // A non-blocking connect still under way reports EINPROGRESS; any other error is final.
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, k_connect_limit_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  // The socket also turns writable when the connection fails, so only SO_ERROR tells a refusal
  // from success.
  int err = 0;
  socklen_t el = sizeof err;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &el);
  return err == 0;
}

// The errno of binding `where`:`port` (0 when it binds). The socket is only
// bound, never listening, so the test exposes nothing on any address.
int bind_error(Where where, std::uint16_t port) {
  sockaddr_storage ss;
  socklen_t len = address_of(where, port, ss);
  UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps the IPv6 wildcard off the IPv4 side, so the result speaks for IPv6 alone.
  if (ss.ss_family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return errno;
  return 0;
}

// The connections find a listener that answers; the binds then catch a port held by a socket that
// accepts nothing.
bool port_is_free(std::uint16_t port) {
  if (connects(Where::v4_loopback, port)) return false;
  if (connects(Where::v6_loopback, port)) return false;
  if (bind_error(Where::v4_any, port) != 0) return false;
  if (bind_error(Where::v4_loopback, port) != 0) return false;
  // A machine without IPv6 cannot make this test; the port is still used.
  return bind_error(Where::v6_any, port) != EADDRINUSE;
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. Any failure
// returns `fallback` without testing it.
std::uint16_t system_assigned_port(std::uint16_t fallback) {
  sockaddr_storage ss;
  socklen_t len = address_of(Where::v4_loopback, 0, ss);
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fallback;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return fallback;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return fallback;
  std::uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return port == 0 ? fallback : port;
}

asio::awaitable<bool> connects_within(tcp::endpoint endpoint) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  asio::steady_timer timer(ex);
  timer.expires_after(k_probe_limit);
  // as_tuple makes a refused connection an ordinary result. As an exception it would not win the
  // race, and each refusal would last until the timer fired.
  auto connect = socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(connect) || std::move(wait));
  // Index 0 is the connection and 1 the timer; a connection that finished first may still carry an
  // error, checked next.
  if (first.index() != 0) co_return false;
  co_return !std::get<0>(std::get<0>(first));
}

// The addresses are tried in turn, because a server may listen on only one of them; with no answer
// from either, this takes up to about 400 ms.
asio::awaitable<bool> probe_on_strand(std::uint16_t port) {
  bool v4 = co_await connects_within(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  if (v4) co_return true;
  bool v6 = co_await connects_within(tcp::endpoint(asio::ip::address_v6::loopback(), port));
  co_return v6;
}

}  // namespace

std::uint16_t allocate_dev_server_port_in(std::uint16_t first, int count) {
  // The range ends at the last port, never wrapping round to 0 and the ports below `first`.
  for (int i = 0; i < count && first + i <= 65535; ++i) {
    auto port = static_cast<std::uint16_t>(first + i);
    if (port_is_free(port)) return port;
  }
  return system_assigned_port(first);
}

std::uint16_t allocate_dev_server_port_task() { return allocate_dev_server_port_in(k_dev_port_first, k_dev_port_count); }

asio::awaitable<bool> probe_local_port(std::uint16_t port) {
  // Each probe races its connection against a timer, and the loser's cancellation
  // must stay on one thread.
  auto probing = probe_on_strand(port);
  co_return co_await on_own_strand(std::move(probing));
}

}  // namespace kivo
