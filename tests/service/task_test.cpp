/*
 * Exercises the reporting and cancellation side of tasks. A context draws an id from a
 * process-wide counter and sends its events through a channel that it shares with its sub-tasks;
 * the channel closes when the last sender goes, after which the receiver drains what is queued and
 * then gets an empty result. Cancel tokens are copied between waiters and setters, and a wait ends
 * on a cancel or once no sender is left. Several tests place the end of a receiver, sender or
 * runtime on a different thread from the one using it, so the order of moves and joins in them
 * matters.
 */
#include "service/task.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/error.hpp"
#include "service/util/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;

TEST(TaskContext, EmitWithoutChannelIsSilent) {
  TaskContext ctx;
  EXPECT_FALSE(ctx.events.has_value());
  ctx.started(TaskKind::pack, "Pack game");
  ctx.status("working");
  ctx.log(LogLevel::warn, "careful");
  ctx.finished(TaskOutcome::succeeded());
  emit_task_status_str(ctx.task_id, std::nullopt, "borrowed");
  emit_task_log_str(ctx.task_id, std::nullopt, LogLevel::error, "borrowed");
}

TEST(TaskContext, IdsCountUpFromOne) {
  // The first id is only visible in a fresh process, so the check runs in a re-executed child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child cannot hand its id back directly, so the comparison becomes an exit code. std::_Exit
  // leaves at once, without running exit handlers or destructors of static objects.
  EXPECT_EXIT(std::_Exit(TaskContext().task_id == 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
  TaskContext first;
  auto sub = first.subtask();
  TaskContext next;
  // A sub-task draws from the same counter as a new context: if first has id n, sub has n + 1 and
  // next n + 2. This holds because nothing else creates a context in between.
  EXPECT_EQ(sub.task_id, first.task_id + 1);
  EXPECT_EQ(next.task_id, first.task_id + 2);
  EXPECT_EQ(first.clone().task_id, first.task_id) << "a clone reports under the same id";
}

TEST(TaskContext, EmitAfterReceiverDroppedIsSilent) {
  auto [tx, rx] = event_channel();
  // The context gets a copy of the sender, since the last check sends through tx itself to see the
  // refusal that ctx.log does not report.
  TaskContext ctx(tx);
  { auto gone = std::move(rx); }
  ctx.log(LogLevel::info, "nobody listens");
  EXPECT_FALSE(tx.send(task_event::Status{ctx.task_id, "x"}));
}

TEST(TaskContext, IdsAreUniqueAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread appends to its own inner vector and no lock is
  // needed.
  std::vector<std::vector<std::uint64_t>> ids(8);
  TaskContext parent;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) ids[t].push_back(i % 2 ? TaskContext().task_id : parent.subtask().task_id);
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  // The set drops duplicates, so a single id given out twice would leave fewer than 8 * 500 = 4000
  // entries. The parent drew its id before the threads began, so the smallest id here must still
  // be above it.
  EXPECT_EQ(all.size(), 8u * 500u);
  EXPECT_GT(*all.begin(), parent.task_id);
}

TEST(EventChannel, ClosesWithLastSenderAndDrainsQueue) {
  auto [tx, rx] = event_channel();
  std::optional<TaskContext> parent;
  // The sender is moved in, not copied: a sender left in this scope would keep the channel open,
  // and the last recv_blocking below would wait forever.
  parent.emplace(std::move(tx));
  auto child = parent->subtask();
  parent->status("one");
  child.status("two");
  parent.reset();
  EXPECT_FALSE(rx.is_finished()) << "a live sub-task keeps the channel open";
  child.finished(TaskOutcome::succeeded());
  { auto gone = std::move(child); }
  auto a = rx.recv_blocking();
  auto b = rx.recv_blocking();
  auto c = rx.recv_blocking();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(std::get<task_event::Status>(*a).text, "one");
  EXPECT_EQ(std::get<task_event::Status>(*b).text, "two");
  EXPECT_EQ(c->index(), 4u);
  EXPECT_FALSE(rx.recv_blocking().has_value());
}

TEST(EventChannel, AsyncReceiveSeesEventsFromOtherThreads) {
  test::run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = event_channel();
    // The thread's function object owns the sole sender. It is destroyed when the thread ends,
    // which closes the channel and lets the receiving loop below finish after the last of the 1000
    // events.
    std::thread producer([tx = std::move(tx)]() mutable {
      for (std::uint64_t i = 0; i < 1000; ++i) tx.send(task_event::Progress{1, i, std::nullopt});
    });
    std::uint64_t expect = 0;
    while (auto ev = co_await rx.recv()) {
      EXPECT_EQ(std::get<task_event::Progress>(*ev).done, expect);
      ++expect;
    }
    producer.join();
    EXPECT_EQ(expect, 1000u);
  }());
}

// The receiver's wake-up is handed to another runtime thread, where the receiving coroutine
// ends and frees the channel while the sending or initiating thread may still be inside the
// hand-off. Run often (and under the thread sanitizer) this showed a use of the freed channel.
TEST(EventChannel, AReceiverEndingOnAnotherThreadLeavesNothingInUse) {
  constexpr int rounds = 300;
  Runtime runtime(4);
  auto& io = runtime.context();
  std::atomic<int> ended{0};
  for (int i = 0; i < rounds; ++i) {
    auto [tx, rx] = event_channel();
    // The receiver and counter are parameters, not captures: the lambda is a temporary that is
    // gone when the coroutine resumes, while parameters live in the coroutine's frame.
    asio::co_spawn(io, [](EventReceiver rx, std::atomic<int>& ended) -> asio::awaitable<void> {
      while (co_await rx.recv()) {
      }
      { auto gone = std::move(rx); }
      // Counted after the receiver has been destroyed, so reaching the full number of rounds means
      // that each receiver has also released its side.
      ended.fetch_add(1);
    }(std::move(rx), ended), asio::detached);
    // From a runtime thread as well as from this one: the initiation and the sender both hand off.
    if (i % 2) {
      asio::post(io, [tx = std::move(tx)]() mutable {
        tx.send(task_event::Status{1, "x"});
        { auto gone = std::move(tx); }
      });
    } else {
      tx.send(task_event::Status{1, "x"});
    }
  }
  test::wait_for([&] { return ended.load() == rounds; }, std::chrono::seconds(60));
  EXPECT_EQ(ended.load(), rounds);
}

TEST(CancelToken, CancelFromOutsideWhileTheRuntimeEndsPostsNothingIntoIt) {
  CancelToken during;
  CancelToken after;
  std::atomic<bool> ending{false};
  // Declared outside the block so that the thread outlives the runtime and can cancel while it is
  // being destroyed.
  std::thread outside;
  {
    Runtime runtime(1);
    runtime.block_on([](CancelToken during, CancelToken after) -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      for (const CancelToken& token : {during, after})
        asio::co_spawn(ex, [](CancelToken t) -> asio::awaitable<void> { co_await t.wait_until_cancelled(); }(token),
                       asio::detached);
      // One loop thread: both waiters are waiting once this runs again.
      co_await asio::post(ex, asio::use_awaitable);
    }(during, after));
    outside = std::thread([&] {
      while (!ending.load()) std::this_thread::yield();
      during.cancel();
    });
    // Lets the outside thread go right before the block ends, so that its cancel falls as close as
    // possible to the runtime's destructor.
    ending.store(true);
  }
  outside.join();
  after.cancel();  // the runtime is gone
  EXPECT_TRUE(during.is_cancelled());
  EXPECT_TRUE(after.is_cancelled());
}

TEST(CancelToken, CancelWithoutReceiverDoesNothing) {
  CancelToken token;
  CancelToken sender_only = token;
  // Both copies give up their receiving side. The cancel then has nobody to reach, and it leaves
  // the flag unset as well.
  token.drop_receiver();
  sender_only.drop_receiver();
  sender_only.cancel();
  EXPECT_FALSE(sender_only.is_cancelled());
}

TEST(CancelToken, WaitCompletesOnCancelOrWhenNoSenderRemains) {
  test::run_async([]() -> asio::awaitable<void> {
    CancelToken already;
    already.cancel();
    co_await already.wait_until_cancelled();

    CancelToken later;
    CancelToken setter = later;
    std::thread t([setter] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      setter.cancel();
    });
    co_await later.wait_until_cancelled();
    EXPECT_TRUE(later.is_cancelled());
    t.join();

    CancelToken orphan;
    CancelToken waiter = orphan;
    // The waiter gives up its own sending side, as it would otherwise keep its own wait from
    // ending. The wait then finishes without a cancel, so code that waits must ask is_cancelled()
    // to tell the two endings apart.
    waiter.drop_sender();
    std::thread dropper([o = std::move(orphan)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      o = CancelToken();  // releases the last sending side of the first token
    });
    co_await waiter.wait_until_cancelled();
    EXPECT_FALSE(waiter.is_cancelled());
    dropper.join();
  }());
}

TEST(TaskOutcome, FailureCarriesChainOrCancellation) {
  // Each context goes in front of the earlier text, so the last one added is read first. The same
  // error counts as a cancellation once the token is set: the token decides before the error's
  // text does.
  Error e = Error("inner").context("middle").context("outer");
  TaskContext ctx;
  EXPECT_EQ(outcome_of_failure(ctx, e), TaskOutcome::failed("outer: middle: inner"));
  ctx.cancel.cancel();
  EXPECT_EQ(outcome_of_failure(ctx, e), TaskOutcome::cancelled());
}

}  // namespace
}  // namespace kivo
