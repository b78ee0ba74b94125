#include "cli/interrupt.hpp"

// g++ 12 pairs asio's coroutine-frame allocation with the wrong deallocator in its analysis.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/run/shutdown_signal.hpp"
#include "service/util/queue.hpp"
#include "service/util/runtime.hpp"
#include "service/util/shutdown.hpp"

namespace kivo::cli {

namespace {

constexpr auto k_grace = std::chrono::seconds(5);

enum Event : int { work_done = 0, signalled = 1, grace_over = 2 };

// What the work left when it ended: set before its work_done is sent.
struct Outcome {
  std::exception_ptr error;
};

}  // namespace

asio::awaitable<bool> run_interruptible(CancelToken cancel, asio::awaitable<void> work) {
  auto ex = co_await asio::this_coro::executor;
  // Kept open by `tx` until this returns, so a receive waits for the next event.
  auto channel = queue_channel<Event>();
  QueueSender<Event> tx = std::move(channel.first);
  QueueReceiver<Event> events = std::move(channel.second);
  auto outcome = std::make_shared<Outcome>();
  asio::signal_set signals(ex);
  add_stop_signals(signals);
  signals.async_wait([tx](boost::system::error_code ec, int) {
    if (!ec) tx.send(signalled);
  });
  asio::co_spawn(ex, std::move(work), [tx, outcome](std::exception_ptr ep) {
    outcome->error = ep;
    tx.send(work_done);
  });

  std::optional<Event> first = co_await events.recv();
  if (first == work_done) {
    signals.cancel();
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return false;
  }

  request_shutdown();
  cancel.cancel();
  asio::steady_timer timer(ex, k_grace);
  timer.async_wait([tx](boost::system::error_code ec) {
    if (!ec) tx.send(grace_over);
  });
  std::optional<Event> next = co_await events.recv();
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
