#pragma once

// Waiting for the user to stop a running command: Ctrl+C (SIGINT), SIGTERM,
// or SIGHUP when its terminal goes away. All three end a command the same
// way, so that what it started (an engine, a dev server, a build in a process
// group of its own) is stopped with it.

#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

namespace kivo {

// SIGINT, SIGTERM and SIGHUP.
std::span<const int> stop_signals();
// Add every stop signal to `signals`; the first failure (the others are still added).
boost::system::error_code add_stop_signals(boost::asio::signal_set& signals);

// Catches the stop signals from its creation on, so that a signal that comes
// before the wait is not lost; the signals' ordinary effect returns once it is gone.
class ShutdownSignal {
 public:
  // Install the handlers on the caller's executor.
  static boost::asio::awaitable<ShutdownSignal> install();
  ShutdownSignal(ShutdownSignal&&) noexcept;
  ShutdownSignal& operator=(ShutdownSignal&&) noexcept;
  ~ShutdownSignal();
  // Complete at the first stop signal (at once when one came already).
  boost::asio::awaitable<void> wait();

  struct State;

 private:
  explicit ShutdownSignal(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// Install the handlers and wait for a stop signal.
boost::asio::awaitable<void> wait_for_shutdown_signal();

}  // namespace kivo
