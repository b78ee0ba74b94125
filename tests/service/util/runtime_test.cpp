#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/runtime.hpp"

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

std::chrono::microseconds process_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto total = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return total(usage.ru_utime) + total(usage.ru_stime);
}

// A loop that polls before it sleeps still runs timers, posts and blocking-pool
// hand-backs, stops when its runtime goes, and sleeps once its window has passed
// without work: a second of idling costs next to no CPU.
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

  auto before = process_cpu_time();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto idle = process_cpu_time() - before;
  // A loop that kept polling would take most of the second.
  EXPECT_LT(idle, std::chrono::milliseconds(250));
  rt.reset();
}

}  // namespace
}  // namespace kivo
