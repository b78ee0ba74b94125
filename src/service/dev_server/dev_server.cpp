#include "service/dev_server/dev_server.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/dev_server/dev_output.hpp"
#include "service/dev_server/dev_ports.hpp"
#include "service/node/node.hpp"
#include "service/node/package_manager.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/notify.hpp"
#include "service/util/oneshot.hpp"
#include "service/util/queue.hpp"
#include "service/util/join_handle.hpp"
#include "service/util/process.hpp"
#include "service/util/runtime.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// What the dev server's tasks share with its handle. The ready watch has two
// senders, the readiness watcher and the child monitor; it counts as closed
// once both are gone.
struct DevServerShared {
  std::mutex mutex;
  std::optional<std::uint16_t> ready_port;
  int watch_senders = 2;
  bool watcher_released = false;
  bool watcher_aborted = false;
  Notify changed;  // the ready port or the watch's senders changed
  std::optional<std::uint32_t> pid;
  std::optional<OneshotSender<bool>> stop_signal;
  std::optional<JoinHandle> monitor;

  void notify_locked() { changed.notify_all(); }
  // Tell the monitor to stop the child, once.
  void send_stop() {
    std::optional<OneshotSender<bool>> stop;
    {
      std::lock_guard lock(mutex);
      stop = std::move(stop_signal);
      stop_signal.reset();
    }
    if (stop) stop->send(true);
  }
  bool is_aborted() {
    std::lock_guard lock(mutex);
    return watcher_aborted;
  }
  // Publish the ready port and report it, unless the monitor has aborted the watcher.
  void publish(std::uint16_t port, const DevServerEventSender& events) {
    std::lock_guard lock(mutex);
    if (watcher_aborted) return;
    ready_port = port;
    events.send(dev_server_event::Ready{port});
    notify_locked();
  }
  void release_watcher() {
    std::lock_guard lock(mutex);
    if (watcher_released) return;
    watcher_released = true;
    --watch_senders;
    notify_locked();
  }
  // The watcher's end as the monitor sees it: it may still be finishing a
  // probe, but it publishes nothing more and no longer holds the watch open.
  void abort_watcher() {
    std::lock_guard lock(mutex);
    watcher_aborted = true;
    if (!watcher_released) {
      watcher_released = true;
      --watch_senders;
    }
    notify_locked();
  }
  void release_monitor() {
    std::lock_guard lock(mutex);
    --watch_senders;
    notify_locked();
  }
};

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr auto k_tick = std::chrono::milliseconds(300);
constexpr int k_group_end_polls = 100;

bool has_dev_script(const fs::path& project_dir) {
  auto text = read_file(project_dir / "package.json");
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return false;
  auto scripts = doc->find("scripts");
  if (scripts == doc->end() || !scripts->is_object()) return false;
  auto dev = scripts->find("dev");
  if (dev == scripts->end() || !dev->is_string()) return false;
  return !trim_unicode(dev->get_ref<const std::string&>()).empty();
}

asio::awaitable<void> forward_dev_server_output(process::Pipe pipe, LogLevel level, QueueSender<std::uint16_t> hints,
                                                DevServerEventSender events) {
  // Each port goes to the watcher once: it stays among the candidates probed on every tick, and
  // a server that repeats its address on every line cannot grow the unbounded queue.
  std::vector<std::uint16_t> hinted;
  auto on_line = [&](std::string_view line) {
    std::string text = strip_ansi_escapes(line);
    auto port = find_local_server_port_in_line(text);
    if (port && std::find(hinted.begin(), hinted.end(), *port) == hinted.end()) {
      hinted.push_back(*port);
      hints.send(*port);
    }
    events.send(dev_server_event::Log{"[dev] " + text, level});
    return true;
  };
  co_await process::read_lines(std::move(pipe), on_line);
  // Dropping `hints` here closes the queue once both forwarders are done.
}

asio::awaitable<void> watch_readiness_on_strand(DevServerShared& shared, std::uint16_t allocated,
                                                QueueReceiver<std::uint16_t>& hints, DevServerEventSender& events) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::uint16_t> candidates{allocated};
  asio::steady_timer timer(ex);
  auto next = std::chrono::steady_clock::now();
  bool hints_open = true;
  std::optional<std::uint16_t> ready;
  while (!ready && !shared.is_aborted()) {
    timer.expires_at(next);
    std::optional<std::uint16_t> hint;
    if (hints_open) {
      // The race only waits for a hint; the hint is taken after it, so that one
      // arriving as the tick fires is not dropped with the losing side.
      auto tick = timer.async_wait(nothrow);
      auto hinted = hints.wait_until_queued();
      (void)co_await (std::move(tick) || std::move(hinted));
      hint = hints.try_recv();
      if (!hint && hints.is_finished()) {
        hints_open = false;
        continue;
      }
    } else {
      co_await timer.async_wait(nothrow);
    }
    if (shared.is_aborted()) break;
    if (!hint) {
      // A tick missed while probing fires at once.
      next += k_tick;
      for (std::uint16_t candidate : candidates) {
        bool up = co_await probe_local_port(candidate);
        if (up) {
          ready = candidate;
          break;
        }
      }
      continue;
    }
    // An announced port goes first on every later tick, and is tried at once.
    if (std::find(candidates.begin(), candidates.end(), *hint) == candidates.end()) {
      candidates.insert(candidates.begin(), *hint);
    }
    bool up = co_await probe_local_port(*hint);
    if (up) ready = *hint;
  }
  if (ready) shared.publish(*ready, events);
  shared.release_watcher();
}

asio::awaitable<void> watch_dev_server_readiness(std::shared_ptr<DevServerShared> shared, std::uint16_t allocated,
                                                 QueueReceiver<std::uint16_t> hints, DevServerEventSender events) {
  // The tick races the queue's receive: the race needs a strand of its own.
  co_await on_own_strand(watch_readiness_on_strand(*shared, allocated, hints, events));
}

// SIGKILL reaches the group at once but its members die a moment later; the
// port is free only when they have. Members that are already zombies (their
// sockets closed) keep the group alive until someone reaps them, so the wait is
// bounded.
asio::awaitable<void> wait_for_group_end(int pgid) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (int i = 0; i < k_group_end_polls && ::kill(-pgid, 0) == 0; ++i) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(nothrow);
  }
}

asio::awaitable<void> monitor_on_strand(DevServerShared& shared, process::Child& child, OneshotReceiver<bool>& stop,
                                        DevServerEventSender& events) {
  using namespace asio::experimental::awaitable_operators;
  int pid = child.pid();
  auto stop_wait = stop.recv();
  auto exit_wait = child.wait();
  auto first = co_await (std::move(stop_wait) || std::move(exit_wait));
  shared.abort_watcher();
  if (first.index() == 0) {
    // Stop (or the handle dropped): the whole process group goes, so the
    // server the package manager started does not keep the port.
    child.kill();
    auto ended = co_await child.wait();
    (void)ended;
    co_await wait_for_group_end(pid);
  } else {
    auto& status = std::get<1>(first);
    // The package manager ended by itself; what it left running in its group goes too.
    ::kill(-pid, SIGKILL);
    std::optional<int> code;
    if (status && status->code) code = *status->code;
    events.send(dev_server_event::Exited{code});
  }
  shared.release_monitor();
}

asio::awaitable<void> monitor_dev_server_child(std::shared_ptr<DevServerShared> shared, process::Child child,
                                               OneshotReceiver<bool> stop, DevServerEventSender events) {
  co_await on_own_strand(monitor_on_strand(*shared, child, stop, events));
}

// Wait until the ready port or the watch's senders change, or the timer fires: true on a change.
asio::awaitable<void> wait_change_on_strand(const Notify& changed, std::uint64_t seen, asio::steady_timer& timer,
                                            bool& expired) {
  using namespace asio::experimental::awaitable_operators;
  auto change = changed.wait_change(seen);
  auto tick = timer.async_wait(nothrow);
  auto first = co_await (std::move(change) || std::move(tick));
  expired = first.index() == 1;
}

}  // namespace

// ---- handle ----

DevServerHandle::DevServerHandle(std::shared_ptr<DevServerShared> shared) : m_shared(std::move(shared)) {}
DevServerHandle::DevServerHandle(DevServerHandle&& other) noexcept
    : m_shared(std::move(other.m_shared)), m_stopped(other.m_stopped) {}

DevServerHandle& DevServerHandle::operator=(DevServerHandle&& other) noexcept {
  if (this != &other) {
    DevServerHandle old(std::move(*this));
    m_shared = std::move(other.m_shared);
    m_stopped = other.m_stopped;
  }
  return *this;
}

DevServerHandle::~DevServerHandle() {
  if (m_shared) m_shared->send_stop();
}

std::optional<std::uint32_t> DevServerHandle::child_pid() const {
  if (!m_shared) return std::nullopt;
  std::lock_guard lock(m_shared->mutex);
  return m_shared->pid;
}

asio::awaitable<Result<std::uint16_t>> DevServerHandle::wait_until_ready(std::uint64_t limit_ms) {
  using namespace asio::experimental::awaitable_operators;
  auto shared = m_shared;
  const std::string exited = "Dev server exited before becoming ready. Check the task output for details.";
  if (!shared) co_return fail(exited);
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(std::chrono::milliseconds(limit_ms));
  for (;;) {
    // The version is read before the state, so a change between the two is not missed.
    std::uint64_t seen = shared->changed.version();
    std::optional<std::uint16_t> port;
    bool closed = false;
    {
      std::lock_guard lock(shared->mutex);
      port = shared->ready_port;
      closed = shared->watch_senders == 0;
    }
    if (port) co_return *port;
    if (closed) co_return fail(exited);
    bool expired = false;
    co_await on_own_strand(wait_change_on_strand(shared->changed, seen, timer, expired));
    if (expired) {
      {
        std::lock_guard lock(shared->mutex);
        port = shared->ready_port;
      }
      if (port) co_return *port;
      co_return fail("Dev server did not become ready within " + std::to_string(limit_ms / 1000) +
                     "s. Check the task output for details.");
    }
  }
}

asio::awaitable<void> DevServerHandle::stop() {
  auto shared = m_shared;
  if (!shared || m_stopped) co_return;
  m_stopped = true;
  std::optional<JoinHandle> monitor;
  {
    std::lock_guard lock(shared->mutex);
    shared->pid.reset();
    monitor = std::move(shared->monitor);
    shared->monitor.reset();
  }
  shared->send_stop();
  if (monitor) co_await monitor->join();
}

// ---- start ----

asio::awaitable<Result<DevServerHandle>> start_dev_server_in_range(fs::path project_dir, DevServerEventSender events,
                                                                  std::uint16_t first, int count) {
  if (!has_dev_script(project_dir)) {
    co_return fail("No \"dev\" script found in " + project_dir.string() + "/package.json.");
  }
  auto node = co_await locate_node_blocking();
  if (!node) co_return fail(std::move(node.error()));
  std::optional<std::string> path_env;
  if (node->source == NodeSource::managed) path_env = path_env_with_prepended_dir(node->path.parent_path());
  PackageManager detected = detect_package_manager(project_dir);
  fs::path node_path = node->path;
  auto ensure = [detected, node_path, path_env]() -> Result<PackageManager> {
    // Its Corepack and npm fallback messages reach nobody here.
    TaskContext quiet;
    return ensure_package_manager_available(detected, node_path, path_env, quiet);
  };
  auto manager = co_await run_blocking(std::move(ensure));
  if (!manager) co_return fail(std::move(manager.error()));

  auto allocate = [first, count]() -> Result<std::uint16_t> { return allocate_dev_server_port_in(first, count); };
  auto allocated = co_await run_blocking(std::move(allocate));
  std::uint16_t port = allocated ? *allocated : first;
  events.send(dev_server_event::Log{"[dev] Allocated dev server port: " + std::to_string(port), LogLevel::info});

  std::string program(package_manager_name(*manager));
  process::Command command(program, {"run", "dev"});
  if (path_env) command.set_env("PATH", *path_env);
  command.set_env("KIVO_DEV_PORT", std::to_string(port));
  command.set_env("PORT", std::to_string(port));
  command.cwd = project_dir;
  command.in = process::Stdio::null;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  // A group of its own, killed whole on stop: the server that the package
  // manager starts must not survive it and keep the port.
  command.group = process::Group::own;
  auto child = process::Child::spawn(command);
  if (!child) co_return fail(std::move(child.error()).context("Failed to launch " + program + " run dev"));

  auto ex = co_await asio::this_coro::executor;
  auto shared = std::make_shared<DevServerShared>();
  shared->pid = static_cast<std::uint32_t>(child->pid());
  auto [stop_tx, stop_rx] = oneshot_channel<bool>();
  shared->stop_signal.emplace(std::move(stop_tx));
  auto [hints_tx, hints_rx] = queue_channel<std::uint16_t>();
  process::Pipe out = child->take_stdout();
  process::Pipe err = child->take_stderr();
  auto ignore = [](std::exception_ptr) {};
  asio::co_spawn(ex, forward_dev_server_output(std::move(out), LogLevel::info, hints_tx, events), ignore);
  asio::co_spawn(ex, forward_dev_server_output(std::move(err), LogLevel::warn, std::move(hints_tx), events), ignore);
  asio::co_spawn(ex, watch_dev_server_readiness(shared, port, std::move(hints_rx), events), ignore);
  JoinHandle monitor = co_await start_task(monitor_dev_server_child(shared, std::move(*child), std::move(stop_rx), events));
  {
    std::lock_guard lock(shared->mutex);
    shared->monitor.emplace(std::move(monitor));
  }
  co_return DevServerHandle(shared);
}

asio::awaitable<Result<DevServerHandle>> start_dev_server(fs::path project_dir, DevServerEventSender events) {
  auto r = co_await start_dev_server_in_range(std::move(project_dir), std::move(events), k_dev_port_first,
                                              k_dev_port_count);
  co_return r;
}

}  // namespace kivo
