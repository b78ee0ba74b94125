#include "service/run/shutdown_signal.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

namespace asio = boost::asio;

struct ShutdownSignal::State {
  explicit State(asio::any_io_executor ex) : signals(ex) {}
  asio::signal_set signals;
  bool usable = false;
};

ShutdownSignal::ShutdownSignal(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ShutdownSignal::ShutdownSignal(ShutdownSignal&&) noexcept = default;
ShutdownSignal& ShutdownSignal::operator=(ShutdownSignal&&) noexcept = default;
ShutdownSignal::~ShutdownSignal() = default;

asio::awaitable<ShutdownSignal> ShutdownSignal::install() {
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_unique<State>(ex);
  boost::system::error_code ec;
  // Without SIGTERM the wait is for Ctrl+C alone; without SIGINT it ends at once.
  state->signals.add(SIGTERM, ec);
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
