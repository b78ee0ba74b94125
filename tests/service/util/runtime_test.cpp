#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace kivo
