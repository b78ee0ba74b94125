#include "service/server/web_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/filter.h>
#endif

#include <cerrno>
#include <chrono>
#include <mutex>

#include <algorithm>
#include <array>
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/server/connection.hpp"
#include "service/util/accept_error.hpp"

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
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // touched only on the worker's thread, once started
  bool started = false;  // guarded by the control's steer_mutex
};

struct WebServerControl {
  std::vector<std::shared_ptr<ServerWorker>> workers;
  std::atomic<bool> stopping{false};
  // When a connection last had to wait in an accepting loop's queue.
  std::atomic<std::int64_t> last_backlog_ns{0};
  // How many workers (the first ones) the kernel hands new connections to;
  // all of them when the connections cannot be steered.
  std::atomic<unsigned> accepting{1};
  bool steerable = false;
  std::vector<int> group_fds;  // the first worker's listeners, one per shared group (127.0.0.1, ::1)
  std::mutex steer_mutex;      // guards the steering, and the listeners' closing against it
  std::shared_ptr<const web::ServedRoots> roots;

  // Stop listening everywhere; connections go on until they end.
  void close_acceptors() {
    // Nothing steers the listeners or starts a worker once they are being closed.
    std::lock_guard lock(steer_mutex);
    if (stopping.exchange(true)) return;
    for (auto& w : workers) {
      if (!w->started) {
        // No thread has touched them.
        w->acceptors.clear();
        continue;
      }
      asio::post(w->io, [w] {
        for (auto& a : w->acceptors) {
          error_code ignored;
          a->close(ignored);
        }
      });
    }
  }
};

namespace {

// At most this many event loops.
constexpr unsigned k_max_workers = 16;
// Connections taken from the queue at one wake-up, at most.
constexpr std::size_t k_accept_batch = 64;
// How long the accept queues stay empty before fewer loops take new connections.
constexpr std::int64_t k_calm_before_shrinking_ns = 1'000'000'000;
// How long a listener rests after a failure that passes by itself (no free
// descriptor or memory, a connection reset while it waited in the queue).
constexpr auto k_accept_pause = std::chrono::milliseconds(50);

// Tell the kernel to hand new connections of the port to the first `count`
// listeners of each shared group only (listeners are numbered in the order
// they started listening), chosen at random among them. The others keep what
// already waits in their queues, so nothing is lost when the count shrinks.
bool steer_new_connections(const std::vector<int>& group_fds, unsigned count) {
#if defined(__linux__) && defined(SO_ATTACH_REUSEPORT_CBPF)
  sock_filter one[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_filter spread[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, count),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog program{};
  if (count <= 1) {
    program.len = 1;
    program.filter = one;
  } else {
    program.len = 3;
    program.filter = spread;
  }
  for (int fd : group_fds) {
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) return false;
  }
  return true;
#else
  (void)group_fds;
  (void)count;
  return false;
#endif
}

asio::awaitable<void> accept_web_connections(std::shared_ptr<WebServerControl> control, tcp::acceptor* acceptor);

// Start accepting on `w`'s listeners, on a thread of its own; the caller holds the steer_mutex.
void start_worker(const std::shared_ptr<WebServerControl>& control, const std::shared_ptr<ServerWorker>& w) {
  if (w->started || control->stopping.load()) return;
  w->started = true;
  for (auto& a : w->acceptors) {
    asio::co_spawn(w->io, accept_web_connections(control, a.get()), [](std::exception_ptr) {});
  }
  // The worker ends by itself once its listeners are closed and its last connection is over.
  std::thread([w] { w->io.run(); }).detach();
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void steer(const std::shared_ptr<WebServerControl>& control, unsigned wanted) {
  std::lock_guard lock(control->steer_mutex);
  unsigned now = control->accepting.load(std::memory_order_relaxed);
  if (wanted == now || control->stopping.load()) return;
  for (unsigned i = now; i < wanted; ++i) start_worker(control, control->workers[i]);
  if (steer_new_connections(control->group_fds, wanted)) control->accepting.store(wanted);
}

// Called after each wake-up of an accepting loop with the number of
// connections that waited in its queue. While connections come one at a
// time, one loop accepts them all and stays warm; when they start to queue
// up, twice as many loops take new ones, and for every second the queues
// stay short, half as many.
void rebalance(const std::shared_ptr<WebServerControl>& control, unsigned queued) {
  if (!control->steerable) return;
  unsigned count = static_cast<unsigned>(control->workers.size());
  unsigned now = control->accepting.load(std::memory_order_relaxed);
  if (queued > 1) {
    control->last_backlog_ns.store(now_ns(), std::memory_order_relaxed);
    if (now < count) steer(control, std::min(count, now * 2));
    return;
  }
  if (now <= 1) return;
  std::int64_t calm = now_ns() - control->last_backlog_ns.load(std::memory_order_relaxed);
  if (calm > k_calm_before_shrinking_ns) {
    // Half as many for every calm period that has passed: after a long pause
    // straight back to few, while a steady load that queues now and then keeps its loops.
    auto periods = static_cast<unsigned>(std::min<std::int64_t>(calm / k_calm_before_shrinking_ns, 31));
    control->last_backlog_ns.store(now_ns(), std::memory_order_relaxed);
    steer(control, std::max(1u, now >> periods));
  }
}

// A connection waiting on `acceptor`, as a non-blocking descriptor; -1 with
// `ec` clear when none waits, or with the failure.
int accept_new_connection(tcp::acceptor& acceptor, error_code& ec) {
  for (;;) {
#if defined(__linux__)
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
    int fd = ::accept(acceptor.native_handle(), nullptr, nullptr);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
#endif
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ec = {};
    } else {
      ec = error_code(errno, boost::system::system_category());
    }
    return -1;
  }
}

asio::awaitable<void> accept_web_connections(std::shared_ptr<WebServerControl> control, tcp::acceptor* acceptor) {
  asio::steady_timer pause(acceptor->get_executor());
  error_code ec;
  const tcp protocol = acceptor->local_endpoint(ec).protocol();
  // Whether connections may still wait without the listener being woken
  // again: it wakes once for each arrival, not for what is left in its queue.
  bool more = false;
  while (!ec) {
    if (more) {
      co_await asio::post(acceptor->get_executor(), asio::use_awaitable);
      if (control->stopping.load()) break;
    } else {
      auto [wec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, web::nothrow);
      if (wec) break;
    }
    // Everything that waits is taken before any is served: how many there
    // were is the load (a connection served at once would otherwise let the
    // same client's next one count as waiting).
    std::array<int, k_accept_batch> batch;
    std::size_t found = 0;
    while (found < batch.size()) {
      int fd = accept_new_connection(*acceptor, ec);
      if (fd < 0) break;
      batch[found++] = fd;
    }
    more = found == batch.size();
    if (found > 0) rebalance(control, static_cast<unsigned>(found));
    for (std::size_t i = 0; i < found; ++i) {
      int fd = batch[i];
      // Most requests are answered here and then; the rest go on as tasks of this loop.
      web::AtOnce at_once = web::serve_at_once(fd, *control->roots);
      if (at_once.outcome == web::AtOnce::Outcome::done) continue;
      tcp::socket socket(acceptor->get_executor());
      error_code aec;
      socket.assign(protocol, fd, aec);
      if (aec) {
        ::close(fd);
        continue;
      }
      if (at_once.outcome == web::AtOnce::Outcome::finish) {
        asio::co_spawn(acceptor->get_executor(),
                       web::finish_at_once(std::move(socket), std::move(at_once.rest), at_once.input),
                       [](std::exception_ptr) {});
      } else {
        asio::co_spawn(acceptor->get_executor(),
                       web::serve_web_connection(std::move(socket), control->roots, std::move(at_once.received)),
                       [](std::exception_ptr) {});
      }
    }
    if (ec && is_passing_accept_error(ec) && !control->stopping.load()) {
      // Out of descriptors or memory: the connections already open are still
      // served, and once some have ended the next accept succeeds.
      ec = {};
      pause.expires_after(k_accept_pause);
      co_await pause.async_wait(web::nothrow);
      if (control->stopping.load()) break;
      more = true;
    }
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
  std::vector<asio::ip::address> addresses{asio::ip::address_v4::loopback()};
  if (with_v6) addresses.push_back(asio::ip::address_v6::loopback());
  for (auto& w : control.workers) {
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
    if (w == control.workers.front()) {
      // Steered before any other listener joins, so that no connection
      // waits in the queue of a worker that is not running.
      for (auto& a : w->acceptors) control.group_fds.push_back(a->native_handle());
      control.steerable = steer_new_connections(control.group_fds, 1);
    }
  }
  return bound;
}

void run_workers(const std::shared_ptr<WebServerControl>& control) {
  std::lock_guard lock(control->steer_mutex);
  if (control->steerable) {
    start_worker(control, control->workers.front());
    return;
  }
  control->accepting.store(static_cast<unsigned>(control->workers.size()));
  for (auto& w : control->workers) start_worker(control, w);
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
  if (options.port != 0 && options.port == options.dev_port) {
    co_return fail("Port " + std::to_string(options.port) +
                   " is the dev server's port; the web server needs a port of its own.");
  }
  std::shared_ptr<WebServerControl> control;
  std::uint16_t port = options.port;
  std::uint16_t bound = 0;
  int silent_retries = 0;
  for (int attempt = 0;;) {
    control = std::make_shared<WebServerControl>();
    error_code ec;
    // The dev server's port counts as taken, whether it listens yet or not:
    // serving there would have the proxy forward to the server itself.
    Result<std::uint16_t> r = fail(Error::from_code(error_code(asio::error::address_in_use)));
    if (port != 0 && port == options.dev_port) {
      ec = asio::error::address_in_use;
    } else {
      r = bind_workers(*control, port, ec);
      if (r && *r == options.dev_port) {
        // The system chose the dev server's port (free while it is not running): ask again.
        r = fail(Error::from_code(error_code(asio::error::address_in_use)));
        ec = asio::error::address_in_use;
      }
    }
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
      if (port == 65535) {
        // Trying the same port again cannot help.
        web::write_stderr_line("warn: Port 65535 in use, and there is no higher port to try.");
        co_return fail(std::move(r.error()));
      }
      std::uint16_t next = static_cast<std::uint16_t>(port + 1);
      web::write_stderr_line("warn: Port " + std::to_string(port) + " in use, trying " + std::to_string(next) + "...");
      port = next;
      ++attempt;
      continue;
    }
    co_return fail(std::move(r.error()).context("Cannot listen on 127.0.0.1:" + std::to_string(port)));
  }
  control->roots = std::make_shared<const web::ServedRoots>(
      web::ServedRoots{options.engine_root, options.project_root, options.dev_port, bound});
  run_workers(control);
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
