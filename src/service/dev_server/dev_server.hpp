#pragma once

// The project's own dev server: its package manager's "run dev", started on a
// free local port, its output as "[dev]" log events, watched until a port
// answers, and stopped with everything it started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/queue.hpp"
#include "service/util/error.hpp"

namespace kivo {

namespace dev_server_event {
// One output line ("[dev] {}"), or the port line, with its level.
struct Log {
  std::string text;
  LogLevel level = LogLevel::info;
  bool operator==(const Log&) const = default;
};
// A port answered; sent at most once.
struct Ready {
  std::uint16_t port = 0;
  bool operator==(const Ready&) const = default;
};
// The child ended by itself: its exit code, none after a signal.
struct Exited {
  std::optional<int> code;
  bool operator==(const Exited&) const = default;
};
}  // namespace dev_server_event

// What a dev server reports, in the order log lines, ready, exited.
using DevServerEvent = std::variant<dev_server_event::Log, dev_server_event::Ready, dev_server_event::Exited>;
// The caller's channel: queue_channel<DevServerEvent>(), keep the receiver.
using DevServerEventSender = QueueSender<DevServerEvent>;
using DevServerEventReceiver = QueueReceiver<DevServerEvent>;

struct DevServerShared;

// The running dev server. Dropping it stops the child (and its process group).
class DevServerHandle {
 public:
  explicit DevServerHandle(std::shared_ptr<DevServerShared> shared);
  DevServerHandle(DevServerHandle&&) noexcept;
  DevServerHandle& operator=(DevServerHandle&&) noexcept;
  ~DevServerHandle();

  // The child's process id; none once stopped.
  std::optional<std::uint32_t> child_pid() const;
  // The ready port, waiting at most `limit_ms`; an error when the child ends first or time runs out.
  boost::asio::awaitable<Result<std::uint16_t>> wait_until_ready(std::uint64_t limit_ms);
  // Kill the child's process group and wait until the child is reaped; a second call returns at once.
  boost::asio::awaitable<void> stop();

 private:
  std::shared_ptr<DevServerShared> m_shared;
  bool m_stopped = false;
};

// Check the "dev" script, find Node.js and the package manager, pick a port and
// start "{manager} run dev" in `project_dir`; events go to `events`.
boost::asio::awaitable<Result<DevServerHandle>> start_dev_server(std::filesystem::path project_dir,
                                                                DevServerEventSender events);

// The same over the ports `first` to `first + count - 1` (tests keep off the real range).
boost::asio::awaitable<Result<DevServerHandle>> start_dev_server_in_range(std::filesystem::path project_dir,
                                                                         DevServerEventSender events,
                                                                         std::uint16_t first, int count);

}  // namespace kivo
