#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/runtime.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

// The caller resumes from the pool thread's hand-back and its runtime goes at
// once, while that thread may still be inside the post: the context must stay
// whole until the post has returned (a thread sanitizer saw the scheduler's
// wake-up condition destroyed under the pool thread's signal).
TEST(RunBlocking, RuntimeDestroyedRightAfterTheJobResumedItsCaller) {
  for (int i = 0; i < 200; ++i) {
    Runtime rt(4);
    std::string value = rt.block_on([]() -> asio::awaitable<std::string> {
      auto job = [] { return std::string(40, 'x'); };
      co_return co_await run_blocking(std::move(job));
    }());
    ASSERT_EQ(value, std::string(40, 'x'));
  }
  Runtime rt(4);
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<void> {
    auto job = [] { throw std::runtime_error("job failed"); };
    co_await run_blocking(std::move(job));
  }()),
               std::runtime_error);
}

// Whether thread `tid` of this process sleeps in the kernel's wait for events
// with a time-out other than zero: a loop that polls calls it with zero, or
// not at all between its polls.
bool sleeps_in_an_event_wait(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string first_arg, second_arg, third_arg, timeout;
  if (!(file >> number >> first_arg >> second_arg >> third_arg >> timeout)) return false;  // "running"
  bool event_wait = false;
#ifdef SYS_epoll_wait
  event_wait = event_wait || number == SYS_epoll_wait;
#endif
#ifdef SYS_epoll_pwait
  event_wait = event_wait || number == SYS_epoll_pwait;
#endif
#ifdef SYS_epoll_pwait2
  event_wait = event_wait || number == SYS_epoll_pwait2;
#endif
  return event_wait && timeout != "0x0";
}

// A loop that polls before it sleeps still runs timers, posts and blocking-pool
// hand-backs, stops when its runtime goes, and sleeps once its window has
// passed without work.
TEST(PollBeforeSleeping, RunsEveryKindOfWorkAndSleepsWhenIdle) {
  auto rt = std::make_unique<Runtime>();
  poll_before_sleeping(rt->context(), std::chrono::microseconds(500));
  int done = rt->block_on([]() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    int steps = 0;
    for (int i = 0; i < 50; ++i) {
      asio::steady_timer timer(ex, std::chrono::microseconds(i * 20));
      co_await timer.async_wait(asio::use_awaitable);
      co_await asio::post(ex, asio::use_awaitable);
      auto job = [] { return 1; };
      steps += co_await run_blocking(std::move(job));
    }
    co_return steps;
  }());
  EXPECT_EQ(done, 50);

  const pid_t loop = rt->block_on([]() -> asio::awaitable<pid_t> { co_return ::gettid(); }());
  // A loop that kept polling would never be seen asleep.
  EXPECT_TRUE(test::wait_for([&] { return sleeps_in_an_event_wait(loop); }));
  rt.reset();
}

// The idle hooks of a one-loop runtime run on the loop once the handlers that
// were ready have run, not between them; they stop once unregistered, and a
// context that no such loop runs has none.
TEST(CallWhenIdle, RunsAfterTheReadyHandlersOnlyWhileRegistered) {
  Runtime rt;
  std::vector<int> seen;  // handlers run when a hook was called; loop thread only
  int ran = 0;
  std::atomic<int> calls{0};
  auto hook = call_when_idle(rt.context(), [&] {
    seen.push_back(ran);
    calls.fetch_add(1);
  });
  ASSERT_NE(hook, nullptr);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    seen.clear();
    ran = 0;
    // Five handlers made ready at once, each making one more ready.
    for (int i = 0; i < 5; ++i) {
      asio::post(ex, [&, ex] {
        ++ran;
        asio::post(ex, [&] { ++ran; });
      });
    }
    // This coroutine resumes after the hook has seen the ten run.
    asio::steady_timer timer(ex, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 10), seen.end());
    for (int n : seen) EXPECT_TRUE(n == 0 || n == 10) << "a hook ran between the handlers: " << n;
  }());
  hook.reset();
  const int before = calls.load();
  for (int i = 0; i < 3; ++i) rt.block_on([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(calls.load(), before);

  Runtime pool(2);
  EXPECT_EQ(call_when_idle(pool.context(), [] {}), nullptr);
  asio::io_context plain;
  EXPECT_EQ(call_when_idle(plain, [] {}), nullptr);
}

}  // namespace
}  // namespace kivo
