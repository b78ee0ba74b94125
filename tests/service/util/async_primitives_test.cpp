/*
 * Tests the coroutine building blocks for passing values and locks between tasks: broadcast,
 * watch, oneshot, queue and mutex. The first tests follow values from sender to receiver and check
 * what each side sees when the other goes away. The cancellation tests race a receive against a
 * timer and then receive again, because a wait that loses must not take a value with it. Timers
 * and short sleeps bring about the wanted order, while joins and the lock itself make the results
 * ready to read.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/async_mutex.hpp"
#include "service/util/broadcast.hpp"
#include "service/util/oneshot.hpp"
#include "service/util/queue.hpp"
#include "service/util/watch.hpp"
#include "support/co_assert.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
using test::run_async;

TEST(Broadcast, ALaggingReceiverIsToldHowManyItMissed) {
  run_async([]() -> asio::awaitable<void> {
    using Kind = BroadcastItem<int>::Kind;
    // Room for two values. After the sends of 1 to 5 the queue holds 4 and 5, so the receiver is
    // first told that it missed 3 and then goes on with the oldest value kept.
    BroadcastSender<int> tx(2);
    EXPECT_EQ(tx.send(0), 0u);  // nobody listens: dropped, nothing kept
    auto rx = tx.subscribe();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(tx.send(i), 1u);
    auto lagged = co_await rx.recv();
    EXPECT_EQ(lagged.kind, Kind::lagged);
    EXPECT_EQ(lagged.missed, 3u);
    EXPECT_EQ(*(co_await rx.recv()).value, 4);
    EXPECT_EQ(*(co_await rx.recv()).value, 5);
    EXPECT_FALSE(rx.try_recv().has_value());
    auto late = tx.subscribe();  // sees only what comes after it
    tx.send(6);
    tx.close();
    // Closing does not discard what was already sent: both receivers still get 6 before they see
    // the end.
    EXPECT_EQ(*(co_await late.recv()).value, 6);
    EXPECT_EQ((co_await late.recv()).kind, Kind::closed);
    EXPECT_EQ(*(co_await rx.recv()).value, 6);
    EXPECT_EQ((co_await rx.recv()).kind, Kind::closed);
  }());
}

TEST(Watch, WakesEveryWaiterAndEndsWhenTheSenderGoes) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = watch_channel(0);
    // Counted on the runtime's threads, read on this one.
    auto woken = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          ex,
          [](WatchReceiver<int> r, std::shared_ptr<std::atomic<int>> w) -> asio::awaitable<void> {
            // Waits for the value 2 and not for a number of changes: a watch holds just the newest
            // value, so a waiter may never see the 1. A waiter that starts after both calls to set
            // still succeeds, because the current value is tested too.
            if (co_await r.wait_for([](int v) { return v == 2; })) w->fetch_add(1);
          }(rx, woken),
          asio::detached);
    }
    tx.set(1);
    tx.set(2);
    co_await test::co_wait_for([&] { return woken->load() == 3; });
    EXPECT_EQ(woken->load(), 3);
    // The waiters used copies, so this receiver has not yet taken note of any change and succeeds
    // at once. That marks the value as seen, and the next call can end only through a new value or
    // the loss of the sender.
    EXPECT_TRUE(co_await rx.changed());
    auto gone = std::move(tx);
    { auto drop = std::move(gone); }
    EXPECT_FALSE(co_await rx.changed());
    // The value is still 2 and nobody can change it, so the wait reports failure instead of
    // waiting forever.
    EXPECT_FALSE(co_await rx.wait_for([](int v) { return v == 9; }));
  }());
}

TEST(Oneshot, HandsOneValueOrReportsTheSenderGone) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = oneshot_channel<std::string>();
    EXPECT_TRUE(tx.send("x"));
    EXPECT_EQ(co_await rx.recv(), "x");
    auto [tx2, rx2] = oneshot_channel<std::string>();
    { auto drop = std::move(tx2); }
    EXPECT_EQ(co_await rx2.recv(), std::nullopt);
    auto [tx3, rx3] = oneshot_channel<int>();
    { auto drop = std::move(rx3); }
    EXPECT_FALSE(tx3.send(1));
  }());
}

TEST(Queue, KeepsOrderAndClosesFromEitherSide) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = queue_channel<int>();
    // Both senders feed one queue, and it closes when the second of them is gone. The two queued
    // values still come out before the empty result.
    auto copy = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(copy.send(2));
    { auto a = std::move(tx), b = std::move(copy); }
    EXPECT_EQ(co_await rx.recv(), 1);
    EXPECT_EQ(co_await rx.recv(), 2);
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    auto [tx2, rx2] = queue_channel<int>();
    rx2.close();
    EXPECT_FALSE(tx2.send(3));
  }());
}

TEST(Cancellation, AWaitLosingARaceIsCancelled) {
  run_async(on_own_strand([]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = queue_channel<int>();
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
    // Index 1 is the timer's branch. The queue is empty and its sender is alive, so the receive
    // cannot finish within the 20 ms and is cancelled.
    EXPECT_EQ(r.index(), 1u);
    EXPECT_TRUE(tx.send(5));  // the cancelled receive took nothing
    EXPECT_EQ(co_await rx.recv(), 5);
  }()));
}

// A value sent while a tick fires: both branches of the race may be done by the time it
// is decided, and whichever wins, the value must still be there to take afterwards.
TEST(Cancellation, AQueueArrivalRacingATickLeavesTheValueWhoeverWins) {
  run_async(on_own_strand([]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    for (int round = 0; round < 100; ++round) {
      auto [tx, rx] = queue_channel<int>();
      // The timer and the sender's sleep have the same length, so that over 100 rounds either may
      // come first or both nearly together.
      asio::steady_timer t(ex, std::chrono::microseconds(50));
      std::jthread sender([tx = std::move(tx)] {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        (void)tx.send(7);
      });
      // Waits for a value without taking it. A plain recv could take the 7 and then lose the race,
      // and its result would be thrown away.
      auto arrival = rx.wait_until_queued();
      // as_tuple returns the error code as a value, so a tick cancelled by the arrival does not
      // throw.
      auto tick = t.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)co_await (std::move(arrival) || std::move(tick));
      // Assigning an empty jthread joins the sender. Without this, a round won by the tick could
      // look into the queue before the 7 was sent.
      sender = {};
      auto left = rx.try_recv();
      EXPECT_EQ(left, std::optional<int>(7)) << "round " << round;
      if (left != 7) co_return;
    }
  }()));
}

TEST(Cancellation, AOneshotWaitLosingARaceLeavesTheValueForTheNext) {
  run_async(on_own_strand([]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = oneshot_channel<int>();
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);
    // The value sent after the cancelled wait reaches the next one, whether it
    // comes before that wait starts or while it waits.
    EXPECT_TRUE(tx.send(7));
    EXPECT_EQ(co_await rx.recv(), 7);
    auto [tx2, rx2] = oneshot_channel<int>();
    asio::steady_timer later(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    // Here the value is sent from a timer handler after 10 ms, while the receive below is already
    // waiting. The handler refers to tx2, which stays alive because the coroutine does not go on
    // before the value arrives.
    later.async_wait([&tx2](boost::system::error_code) { (void)tx2.send(8); });
    EXPECT_EQ(co_await rx2.recv(), 8);
  }()));
}

TEST(AsyncMutex, HandsTheLockOverInOrder) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto mutex = std::make_shared<AsyncMutex>();
    auto order = std::make_shared<std::vector<int>>();
    auto held = co_await mutex->lock();
    EXPECT_FALSE(mutex->try_lock().has_value());
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          ex,
          [](std::shared_ptr<AsyncMutex> m, std::shared_ptr<std::vector<int>> o, int n) -> asio::awaitable<void> {
            auto g = co_await m->lock();
            o->push_back(n);
          }(mutex, order, i),
          asio::detached);
      // Gives each coroutine time to reach lock() before the next one is spawned; without the
      // pause they could queue in another order than 0, 1, 2.
      asio::steady_timer t(ex, std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(order->empty());
    { auto release = std::move(held); }
    // Joins the queue as the fourth waiter, so getting the lock means that the three before it
    // have pushed their numbers. It also guards the read of the vector, which has no other
    // protection.
    auto last = co_await mutex->lock();
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
  }());
}

}  // namespace
}  // namespace kivo
