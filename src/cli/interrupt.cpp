#include "cli/interrupt.hpp"

// g++ 12 pairs asio's coroutine-frame allocation with the wrong deallocator in its analysis.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/run/shutdown_signal.hpp"
#include "service/util/runtime.hpp"
#include "service/util/shutdown.hpp"

namespace kivo::cli {

namespace {

constexpr auto k_grace = std::chrono::seconds(5);

enum Event : int { work_done = 0, signalled = 1, grace_over = 2 };

struct Watch {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;
  explicit Watch(const asio::any_io_executor& ex) : events(ex, 4) {}
  Channel events;
  std::exception_ptr error;
};

}  // namespace

asio::awaitable<bool> run_interruptible(CancelToken cancel, asio::awaitable<void> work) {
  auto ex = co_await asio::this_coro::executor;
  auto watch = std::make_shared<Watch>(ex);
  asio::signal_set signals(ex);
  add_stop_signals(signals);
  signals.async_wait([watch](boost::system::error_code ec, int) {
    if (!ec) watch->events.try_send(boost::system::error_code{}, signalled);
  });
  asio::co_spawn(ex, std::move(work), [watch](std::exception_ptr ep) {
    watch->error = ep;
    watch->events.try_send(boost::system::error_code{}, work_done);
  });

  int first = co_await watch->events.async_receive(asio::use_awaitable);
  if (first == work_done) {
    signals.cancel();
    if (watch->error) std::rethrow_exception(watch->error);
    co_return false;
  }

  request_shutdown();
  cancel.cancel();
  asio::steady_timer timer(ex, k_grace);
  timer.async_wait([watch](boost::system::error_code ec) {
    if (!ec) watch->events.try_send(boost::system::error_code{}, grace_over);
  });
  int next = co_await watch->events.async_receive(asio::use_awaitable);
  timer.cancel();
  if (next != work_done) {
    // The work still runs and refers to its caller's state: nothing may return to it.
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    std::_Exit(k_interrupted_exit);
  }
  co_return true;
}

}  // namespace kivo::cli
