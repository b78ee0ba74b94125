#include "service/server/web_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "service/server/connection.hpp"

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

// At most this many event loops.
constexpr unsigned k_max_workers = 16;

asio::awaitable<void> accept_web_connections(std::shared_ptr<WebServerControl> control, tcp::acceptor* acceptor,
                                             std::shared_ptr<const web::ServedRoots> roots) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(web::nothrow);
    if (ec) break;
    auto ex = socket.get_executor();
    asio::co_spawn(ex, web::serve_web_connection(std::move(socket), roots), [](std::exception_ptr) {});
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

void run_workers(const std::shared_ptr<WebServerControl>& control, const std::shared_ptr<const web::ServedRoots>& roots) {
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
      web::write_stderr_line("warn: Port " + std::to_string(port) + " in use, trying " + std::to_string(next) + "...");
      port = next;
      ++attempt;
      continue;
    }
    co_return fail(std::move(r.error()));
  }
  auto roots = std::make_shared<const web::ServedRoots>(web::ServedRoots{options.engine_root, options.project_root, options.dev_port});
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
