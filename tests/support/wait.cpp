/*
 * Polls a condition until it holds or a deadline passes, once by blocking the thread and once by
 * suspending a coroutine. Both versions share the same growing pause and check the condition one
 * last time after the deadline.
 */
#include "support/wait.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto k_first_pause = std::chrono::milliseconds(1);
constexpr auto k_longest_pause = std::chrono::milliseconds(20);

// Doubles up to the cap: 1, 2, 4, 8, 16, then 20 ms from there on.
std::chrono::milliseconds next_pause(std::chrono::milliseconds pause) { return std::min(pause * 2, k_longest_pause); }

}  // namespace

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline,
              const std::function<void()>& between) {
  const auto until = Clock::now() + deadline;
  auto pause = k_first_pause;
  while (!done()) {
    // A condition that came true during the last pause still counts as met.
    if (Clock::now() >= until) return done();
    if (between) between();
    std::this_thread::sleep_for(pause);
    pause = next_pause(pause);
  }
  return true;
}

// `done` is taken by value so that it lives in the coroutine frame across suspensions; a reference
// could outlive a caller's temporary.
boost::asio::awaitable<bool> co_wait_for(std::function<bool()> done, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  auto pause = k_first_pause;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!done()) {
    if (Clock::now() >= until) co_return done();
    timer.expires_after(pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
    pause = next_pause(pause);
  }
  co_return true;
}

}  // namespace kivo::test
