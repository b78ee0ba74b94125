#include "service/child_output.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/notify.hpp"

namespace kivo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// How long the forwarders of a killed group may take to pass on the rest.
constexpr auto k_forwarder_grace = std::chrono::seconds(1);

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// False when cancellation came first.
asio::awaitable<bool> join_unless_cancelled(JoinHandle& forwarder, const CancelToken& cancel) {
  auto joined = forwarder.join();
  auto cancelled = cancel.wait_until_cancelled();
  auto won = co_await (std::move(joined) || std::move(cancelled));
  if (won.index() == 0) co_return true;
  if (cancel.is_cancelled()) co_return false;
  // The token also wakes when nobody is left who could cancel.
  co_await forwarder.join();
  co_return true;
}

asio::awaitable<void> end_after_cancel(process::Child& child, std::vector<JoinHandle*>& forwarders) {
  child.kill();
  (void)co_await child.wait();
  const auto deadline = std::chrono::steady_clock::now() + k_forwarder_grace;
  for (JoinHandle* forwarder : forwarders) {
    auto joined = forwarder->join();
    auto timed_out = sleep_for(deadline - std::chrono::steady_clock::now());
    (void)co_await (std::move(joined) || std::move(timed_out));
  }
}

asio::awaitable<std::optional<Result<process::ExitStatus>>> wait_on_strand(process::Child& child,
                                                                           std::vector<JoinHandle*> forwarders,
                                                                           const CancelToken& cancel,
                                                                           std::function<void()> on_cancel) {
  auto exited = child.wait(process::Child::AtExit::kill_group);
  auto cancelled = cancel.wait_until_cancelled();
  auto won = co_await (std::move(exited) || std::move(cancelled));
  std::optional<Result<process::ExitStatus>> exit;
  if (won.index() == 0) {
    exit = std::move(std::get<0>(won));
  } else if (!cancel.is_cancelled()) {
    // Nobody is left who could cancel: only the child remains to wait for.
    exit = co_await child.wait(process::Child::AtExit::kill_group);
  }
  if (!exit || !*exit) {
    // Cancelled, or the wait itself failed: the child may still run.
    if (on_cancel) on_cancel();
    co_await end_after_cancel(child, forwarders);
    co_return exit;
  }
  for (JoinHandle* forwarder : forwarders) {
    if (!co_await join_unless_cancelled(*forwarder, cancel)) {
      if (on_cancel) on_cancel();
      co_return std::nullopt;
    }
  }
  co_return exit;
}

}  // namespace

asio::awaitable<std::optional<Result<process::ExitStatus>>> wait_for_forwarded_child(
    process::Child& child, std::vector<JoinHandle*> forwarders, const CancelToken& cancel,
    std::function<void()> on_cancel) {
  // The races below cancel the losing wait; on a runtime of several threads that
  // cancellation must not cross from one thread to another.
  auto waiting = wait_on_strand(child, std::move(forwarders), cancel, std::move(on_cancel));
  co_return co_await on_own_strand(std::move(waiting));
}

}  // namespace kivo
