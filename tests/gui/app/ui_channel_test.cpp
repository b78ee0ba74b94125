/*
 * Checks that events sent from worker threads reach the handlers only while the test's own thread
 * drains a queue executor. The tests build a receiver with its handlers, take senders from it,
 * send, and then call run_until_idle, which plays the part of the UI loop. The close handler is
 * expected once, after the last copy of a sender is gone.
 */
#include "gui/app/ui_channel.hpp"

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include "service/util/runtime.hpp"

namespace kivo::gui {
namespace {

TEST(UiChannel, EventsFromManyThreadsArriveOnTheDrainInOrderPerSenderThenTheClose) {
  QueueExecutor executor;
  std::vector<std::pair<int, int>> seen;
  int closes = 0;
  UiReceiver<std::pair<int, int>> receiver(
      executor, [&](std::pair<int, int> e) { seen.push_back(e); }, [&] { ++closes; });
  {
    // The block ends this sender's life before the drain; the copies in the thread lambdas go with
    // the joined threads, so the close is already due when the queue runs.
    UiSender<std::pair<int, int>> sender = receiver.sender();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([sender, t] {
        for (int i = 0; i < 500; ++i) EXPECT_TRUE(sender.send({t, i}));
      });
    for (auto& th : threads) th.join();
  }
  EXPECT_TRUE(seen.empty());  // nothing runs before the UI thread drains
  executor.run_until_idle();
  ASSERT_EQ(seen.size(), 2000u);
  std::vector<int> next(4, 0);
  // Sender 2's events must read 0, 1, 2 up to 499, but events of different senders may interleave
  // freely.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
  EXPECT_EQ(closes, 1);
}

TEST(UiChannel, CloseComesAfterEveryEventAndOnlyOnce) {
  QueueExecutor executor;
  std::vector<std::string> log;
  UiReceiver<int> receiver(executor, [&](int v) { log.push_back(std::to_string(v)); }, [&] { log.push_back("closed"); });
  auto sender = receiver.sender();
  sender.send(1);
  executor.run_until_idle();
  sender.send(2);
  auto copy = sender;
  { auto dropped = std::move(sender); }
  copy.send(3);
  { auto last = std::move(copy); }
  executor.run_until_idle();
  executor.run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3", "closed"}));
}

TEST(UiChannel, AGoneReceiverRefusesSendsAndRunsNoHandler) {
  QueueExecutor executor;
  int events = 0;
  // Declared outside the block so that it outlives the receiver.
  std::optional<UiSender<int>> sender;
  {
    UiReceiver<int> receiver(executor, [&](int) { ++events; });
    sender = receiver.sender();
    EXPECT_TRUE(sender->send(1));
  }
  EXPECT_FALSE(sender->send(2));
  executor.run_until_idle();
  EXPECT_EQ(events, 0);
}

TEST(UiChannel, TaskEventsAreForwardedFromTheServiceChannel) {
  QueueExecutor executor;
  std::vector<std::uint64_t> ids;
  bool closed = false;
  UiReceiver<TaskEvent> receiver(
      executor, [&](TaskEvent e) { ids.push_back(task_id_of(e)); }, [&] { closed = true; });
  Runtime runtime(2);
  auto [tx, rx] = event_channel();
  tx.send(task_event::Started{7, TaskKind::pack, "Packing"});
  tx.send(task_event::Status{7, "half"});
  tx.send(task_event::Finished{7, TaskOutcome::succeeded()});
  { auto gone = std::move(tx); }
  // tx is destroyed first, so forwarding meets the end of the stream after three events and this
  // blocking call can return.
  runtime.block_on(forward_task_events(std::move(rx), receiver.sender()));
  executor.run_until_idle();
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 7, 7}));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace kivo::gui
