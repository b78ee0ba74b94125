/*
 * Collects the stop signals in one Asio signal set and lets a coroutine wait for the first of
 * them. install() registers them and wait() is then called on the object it returns; the set
 * queues a signal that arrives in between. wait_for_shutdown_signal does both in one step.
 */
#include "service/run/shutdown_signal.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

namespace asio = boost::asio;

namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

std::span<const int> stop_signals() { return k_stop_signals; }

boost::system::error_code add_stop_signals(asio::signal_set& signals) {
  boost::system::error_code first;
  for (int sig : k_stop_signals) {
    boost::system::error_code ec;
    signals.add(sig, ec);
    if (ec && !first) first = ec;
  }
  return first;
}

struct ShutdownSignal::State {
  explicit State(asio::any_io_executor ex) : signals(ex) {}
  asio::signal_set signals;
  bool usable = false;
};

ShutdownSignal::ShutdownSignal(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ShutdownSignal::ShutdownSignal(ShutdownSignal&&) noexcept = default;
ShutdownSignal& ShutdownSignal::operator=(ShutdownSignal&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
ShutdownSignal::~ShutdownSignal() = default;

asio::awaitable<ShutdownSignal> ShutdownSignal::install() {
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_unique<State>(ex);
  // Without SIGTERM or SIGHUP the wait is for the others; without SIGINT it ends at once.
  add_stop_signals(state->signals);
  boost::system::error_code ec;
  // Adding a signal that is already in the set succeeds without effect, so this second add tells
  // whether SIGINT itself is caught.
  state->signals.add(SIGINT, ec);
  state->usable = !ec;
  co_return ShutdownSignal(std::move(state));
}

asio::awaitable<void> ShutdownSignal::wait() {
  if (!m_state || !m_state->usable) co_return;
  auto [ec, signal] = co_await m_state->signals.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)signal;
}

asio::awaitable<void> wait_for_shutdown_signal() {
  ShutdownSignal signal = co_await ShutdownSignal::install();
  co_await signal.wait();
}

}  // namespace kivo
