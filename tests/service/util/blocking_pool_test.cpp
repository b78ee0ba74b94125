// The pool behind run_blocking, on pools of its own with a small bound and a
// short idle time: one thread per waiting job, never more than the bound,
// idle threads end, and a stop lets running jobs finish and runs no other.
#include "service/util/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>

#include "support/wait.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until released.
struct HeldJobs {
  std::latch release{1};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  BlockingPool::Job job() {
    return [this] {
      ++started;
      release.wait();
      ++finished;
    };
  }
};

TEST(BlockingPool, StartsAThreadPerWaitingJobUpToItsBound) {
  BlockingPool pool(3, 10s);
  EXPECT_EQ(pool.threads(), 0u);  // none before the first job
  HeldJobs held;
  for (int i = 0; i < 2; ++i) pool.submit(held.job());
  ASSERT_TRUE(test::wait_for([&] { return held.started == 2; }));
  EXPECT_EQ(pool.threads(), 2u);
  // Past the bound, jobs wait for a thread instead of starting one.
  for (int i = 0; i < 3; ++i) pool.submit(held.job());
  ASSERT_TRUE(test::wait_for([&] { return held.started == 3; }));
  EXPECT_EQ(pool.threads(), 3u);
  held.release.count_down();
  ASSERT_TRUE(test::wait_for([&] { return held.finished == 5; }));
  EXPECT_EQ(pool.threads(), 3u);
  // An idle thread takes the next job: none is started for it.
  ASSERT_TRUE(test::wait_for([&] { return pool.idle_threads() == 3; }));
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  ASSERT_TRUE(test::wait_for([&] { return ran.load(); }));
  EXPECT_EQ(pool.threads(), 3u);
}

TEST(BlockingPool, IdleThreadsEndAndTheNextJobStartsOneAgain) {
  BlockingPool pool(4, 20ms);
  HeldJobs held;
  for (int i = 0; i < 3; ++i) pool.submit(held.job());
  ASSERT_TRUE(test::wait_for([&] { return held.started == 3; }));
  held.release.count_down();
  ASSERT_TRUE(test::wait_for([&] { return pool.threads() == 0; }));
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  ASSERT_TRUE(test::wait_for([&] { return ran.load(); }));
}

TEST(BlockingPool, StopLetsRunningJobsEndAndRunsNoOther) {
  auto pool = std::make_unique<BlockingPool>(1, 10s);
  HeldJobs held;
  pool->submit(held.job());
  ASSERT_TRUE(test::wait_for([&] { return held.started == 1; }));
  std::atomic<bool> queued_ran{false}, late_ran{false};
  pool->submit([&] { queued_ran = true; });
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    pool->stop();
    stopped = true;
  });
  // The stop waits for the running job.
  EXPECT_FALSE(test::wait_for([&] { return stopped.load(); }, 50ms));
  held.release.count_down();
  stopper.join();
  EXPECT_EQ(held.finished, 1);
  EXPECT_EQ(pool->threads(), 0u);
  pool->submit([&] { late_ran = true; });
  EXPECT_EQ(pool->threads(), 0u);
  pool.reset();
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(late_ran);
}

TEST(BlockingPool, AJobMayStopItsOwnPool) {
  BlockingPool pool(2, 10s);
  std::atomic<bool> stopped{false};
  pool.submit([&] {
    pool.stop();
    stopped = true;
  });
  ASSERT_TRUE(test::wait_for([&] { return stopped.load(); }));
}

TEST(BlockingPool, TheProcessWideBoundLeavesRoomOnASmallMachine) {
  EXPECT_GE(blocking_thread_bound(), 4u);
  EXPECT_GE(blocking_thread_bound(), std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace kivo
