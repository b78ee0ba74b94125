/*
 * Checks that an entity folds repeated notifies into one later run of its sync callbacks, and that
 * posts to the foreground executor wait for a turn of that executor. The hand-driven tests queue
 * work through notify() or post_guarded() and then call run_until_idle(), which drains the queue
 * and returns a count. The Qt tests use make_qt_executor() instead, where process_events() has to
 * turn the event loop before a post can run.
 */
#include "gui/app/entity.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "gui/app/foreground_executor.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

TEST(Entity, ABurstOfNotifiesEndsInOneSync) {
  QueueExecutor executor;
  Entity entity(executor);
  int syncs = 0;
  entity.add_sync([&] { ++syncs; });
  for (int i = 0; i < 100; ++i) entity.notify();
  EXPECT_TRUE(entity.is_sync_pending());
  EXPECT_EQ(syncs, 0);  // never inside notify()
  executor.run_until_idle();
  EXPECT_EQ(syncs, 1);
  EXPECT_FALSE(entity.is_sync_pending());
  entity.notify();
  executor.run_until_idle();
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(entity.sync_count(), 2u);
}

TEST(Entity, ANotifyFromInsideASyncAsksForTheNextTurn) {
  QueueExecutor executor;
  Entity entity(executor);
  int syncs = 0;
  entity.add_sync([&] {
    if (++syncs == 1) entity.notify();
  });
  entity.notify();
  // The count is 2 because the notify made inside the first sync queues a turn of its own. The
  // second sync does not notify again, so the queue then runs dry.
  EXPECT_EQ(executor.run_until_idle(), 2u);
  EXPECT_EQ(syncs, 2);
}

TEST(Entity, RemovedSyncsAndDestroyedEntitiesRunNothing) {
  QueueExecutor executor;
  int a = 0, b = 0;
  {
    // The executor lives outside this block, so it outlives the entity and still holds the last
    // notify's post when the entity is destroyed.
    Entity entity(executor);
    std::size_t id_a = entity.add_sync([&] { ++a; });
    std::size_t id_b = entity.add_sync([&] { ++b; });
    // A sync that removes a later one in the same round: the later one is skipped.
    entity.remove_sync(id_b);
    // Added after the id_a sync, so a has already been raised to 1 when this one removes it.
    entity.add_sync([&] { entity.remove_sync(id_a); });
    entity.notify();
    executor.run_until_idle();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    entity.notify();
  }
  executor.run_until_idle();  // the entity is gone: its pending sync does nothing
  EXPECT_EQ(a, 1);
}

TEST(ForegroundExecutor, GuardedPostsSkipAStateThatIsGone) {
  QueueExecutor executor;
  auto state = std::make_shared<int>(0);
  post_guarded(executor, std::weak_ptr<int>(state), [](int& v) { v = 1; });
  executor.run_until_idle();
  EXPECT_EQ(*state, 1);
  post_guarded(executor, std::weak_ptr<int>(state), [](int& v) { v = 2; });
  std::weak_ptr<int> weak = state;
  state.reset();
  // The post itself still counts as run, though its state is gone and the callback is skipped. The
  // expired weak pointer also shows that the queued post did not keep the state alive.
  EXPECT_EQ(executor.run_until_idle(), 1u);
  EXPECT_TRUE(weak.expired());
}

TEST(ForegroundExecutor, QtFormRunsPostsFromOtherThreadsOnTheUiThreadInOrder) {
  auto executor = make_qt_executor();
  std::vector<int> seen;
  const auto ui_thread = std::this_thread::get_id();
  bool all_on_ui = true;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      executor->post([&, i] {
        // Both captured variables go without a lock: the callbacks run on the UI thread, and the
        // worker has been joined by then.
        all_on_ui = all_on_ui && std::this_thread::get_id() == ui_thread;
        seen.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(seen.empty());
  kivo::test::process_events();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_ui);
}

TEST(Entity, QtFormCoalescesIntoOneSyncPerTurn) {
  auto executor = make_qt_executor();
  Entity entity(*executor);
  int syncs = 0;
  entity.add_sync([&] { ++syncs; });
  for (int i = 0; i < 1000; ++i) entity.notify();
  kivo::test::process_events();
  EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace kivo::gui
