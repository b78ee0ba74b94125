#pragma once

// Waiting for the user to stop a running command: SIGTERM or Ctrl+C (SIGINT).

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace kivo {

// Catches SIGINT and SIGTERM from its creation on, so that a signal that comes
// before the wait is not lost; the signals' ordinary effect returns once it is gone.
class ShutdownSignal {
 public:
  // Install the handlers on the caller's executor.
  static boost::asio::awaitable<ShutdownSignal> install();
  ShutdownSignal(ShutdownSignal&&) noexcept;
  ShutdownSignal& operator=(ShutdownSignal&&) noexcept;
  ~ShutdownSignal();
  // Complete at the first SIGINT or SIGTERM (at once when one came already).
  boost::asio::awaitable<void> wait();

  struct State;

 private:
  explicit ShutdownSignal(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// Install the handlers and wait for SIGINT or SIGTERM.
boost::asio::awaitable<void> wait_for_shutdown_signal();

}  // namespace kivo
