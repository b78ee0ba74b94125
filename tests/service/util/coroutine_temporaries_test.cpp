// The g++ 12 rule for temporaries in a co_await (docs/architecture.md, "Temporaries in a
// co_await"), kept as the smallest case that shows it. Each form below is the one the
// code uses, and each destroys what it made exactly once.
//
// What the rule avoids: on g++ 12,
//
//   co_await take(Aggregate{Counted{}});
//
// destroys the aggregate's member twice (live ends at -1, and a member that owns memory
// frees it twice). So does a lambda's closure that holds such a member, converted to the
// std::function a callee takes: `co_await take_job([c = Counted{}] { ... })`. And in a
// coroutine that passes its own parameter on,
//
//   if (!co_await take_job(std::move(job))) ...
//
// calls a destroyed std::function (a crash), where awaiting into a named value first works.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;

int live = 0;

struct Counted {
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  ~Counted() { --live; }
};

// An aggregate, as the option structs and braced arguments of the code are.
struct Aggregate {
  Counted member;
  int value = 0;
};

// A class with a constructor of its own.
struct Constructed {
  Constructed() {}
  Counted member;
};

asio::awaitable<int> take(Aggregate a) { co_return a.value; }
asio::awaitable<int> take_constructed(Constructed) { co_return 5; }
asio::awaitable<int> take_job(std::function<int()> job) { co_return job(); }

TEST(CoroutineTemporaries, NamedFirstTheyAreDestroyedOnce) {
  test::run_async([]() -> asio::awaitable<void> {
    live = 0;
    {
      // The argument bound to a name first.
      Aggregate a{Counted{}, 1};
      EXPECT_EQ(co_await take(std::move(a)), 1);
    }
    EXPECT_EQ(live, 0);
    {
      // Or the awaitable: the temporary then lives in a plain declaration.
      auto awaiting = take(Aggregate{Counted{}, 2});
      EXPECT_EQ(co_await std::move(awaiting), 2);
    }
    EXPECT_EQ(live, 0);
    {
      std::function<int()> job = [c = Counted{}] { return 3; };
      EXPECT_EQ(co_await take_job(std::move(job)), 3);
    }
    EXPECT_EQ(live, 0);
  }());
}

// A co_await in a condition: its value is awaited into a name first.
asio::awaitable<bool> passes_its_parameter_on(std::function<int()> job) {
  const int got = co_await take_job(std::move(job));
  if (got != 6) co_return false;
  co_return true;
}

TEST(CoroutineTemporaries, AValueTestedInAConditionIsAwaitedIntoANameFirst) {
  test::run_async([]() -> asio::awaitable<void> {
    std::string owned(100, 'x');
    std::function<int()> job = [&owned] { return owned.size() == 100 ? 6 : 0; };
    const bool passed = co_await passes_its_parameter_on(std::move(job));
    EXPECT_TRUE(passed);
  }());
}

// What needs no name: a temporary whose destructor does nothing (a lambda that
// captures references only), and one of a class with a constructor of its own.
TEST(CoroutineTemporaries, TriviallyDestroyedAndConstructedTemporariesAreSafeInPlace) {
  test::run_async([]() -> asio::awaitable<void> {
    int seen = 4;
    EXPECT_EQ(co_await take_job([&seen] { return seen; }), 4);
    live = 0;
    EXPECT_EQ(co_await take_constructed(Constructed()), 5);
    EXPECT_EQ(live, 0);
  }());
}

}  // namespace
}  // namespace kivo
