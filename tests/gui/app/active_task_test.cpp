#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "gui/app/devtool_app.hpp"
#include "gui/support/app_harness.hpp"
#include "support/wait.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;

// A service that reports like the real ones and returns, dropping its context.
boost::asio::awaitable<void> fake_service(TaskContext ctx) {
  ctx.started(TaskKind::engine_download, "Download 1.2.0");
  ctx.status("Fetching linux-amd64");
  ctx.progress(524288, 2097152);
  ctx.log(LogLevel::info, "chunk written");
  ctx.log(LogLevel::error, "checksum mismatch");
  ctx.finished(TaskOutcome::failed("checksum mismatch"));
  co_return;
}

TEST(ActiveTask, FirstIdIsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: nothing before this begin has taken a task id.
  EXPECT_EXIT(
      {
        int code = 1;
        {
          AppHarness h;
          auto& app = h.start();
          auto ctx = app.begin_active_task("First");
          code = ctx.task_id == 1 ? 0 : 1;
        }  // the harness removes its folder
        // The child's own main made HOME a temporary folder, which _Exit would leave behind.
        std::filesystem::path home = std::getenv("HOME");
        std::error_code ec;
        if (home.filename().string().starts_with("kivo-test-")) std::filesystem::remove_all(home, ec);
        // _Exit, not exit: threads may still run, and the static destructors
        // that exit would run under them can crash the child.
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ActiveTask, EventsReachStateInOrder) {
  AppHarness h;
  auto& app = h.start();
  auto ctx = app.begin_active_task("Downloading 1.2.0...");
  auto id = ctx.task_id;
  EXPECT_EQ(app.active_task_label, "Downloading 1.2.0...");
  EXPECT_EQ(app.status_text, "Downloading 1.2.0...");
  EXPECT_TRUE(app.active_task_cancel);
  EXPECT_TRUE(h.log().empty()) << "the title is not a log line";

  boost::asio::co_spawn(h.runtime.context(), fake_service(std::move(ctx)), boost::asio::detached);
  ASSERT_TRUE(h.drain_until([&] { return app.tasks.records.count(id) && app.tasks.records.at(id).outcome; }));
  EXPECT_EQ(app.active_task_label, "Fetching linux-amd64") << "status changes the label";
  EXPECT_EQ(app.active_task_progress, (TaskProgress{524288, 2097152}));
  EXPECT_EQ(app.status_text, "checksum mismatch");
  EXPECT_TRUE(app.status_is_error);
  const auto& lines = app.log_list->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "chunk written");
  EXPECT_EQ(lines[0].task_id, id);
  EXPECT_EQ(lines[1].level, LogLevel::error);
  const auto& record = app.tasks.records.at(id);
  EXPECT_EQ(record.title, "Download 1.2.0");
  EXPECT_EQ(record.status, "Fetching linux-amd64");
  EXPECT_EQ(record.done, 524288u);
  EXPECT_EQ(record.outcome, TaskOutcome::failed("checksum mismatch"));
  EXPECT_EQ(app.tasks.log.size(), 2u);

  app.log_line(LogLevel::info, "later note");
  EXPECT_FALSE(app.status_is_error) << "an info line turns the colour back";
  app.clear_active_task(id);
  EXPECT_FALSE(app.active_task_label);
  EXPECT_FALSE(app.active_task_progress);
  EXPECT_FALSE(app.active_task_cancel);
  EXPECT_EQ(app.status_text, "later note") << "clear leaves the status line";
}

TEST(ActiveTask, ProgressWithoutTotal) {
  AppHarness h;
  auto& app = h.start();
  auto ctx = app.begin_active_task("Installing");
  app.apply_active_task_event(task_event::Progress{ctx.task_id, 77, std::nullopt});
  EXPECT_EQ(app.active_task_progress, (TaskProgress{77, std::nullopt}));
}

TEST(ActiveTask, BeginCancelsRunningAndClearIsGuardedById) {
  AppHarness h;
  auto& app = h.start();
  auto first = app.begin_active_task("First");
  app.log_line(LogLevel::error, "boom");
  auto second = app.begin_active_task("Second");
  EXPECT_TRUE(first.is_cancelled()) << "the running task is asked to cancel";
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_GT(second.task_id, first.task_id);
  EXPECT_EQ(app.active_task_label, "Second");
  EXPECT_EQ(app.status_text, "Second");
  EXPECT_FALSE(app.status_is_error);

  // The replaced task completes after the begin: the newer task stays.
  app.clear_active_task(first.task_id);
  EXPECT_EQ(app.active_task_label, "Second");
  ASSERT_TRUE(app.active_task_cancel);
  EXPECT_FALSE(second.is_cancelled());
  app.on_cancel_task_click();
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(app.active_task_cancel) << "the Cancel button goes";
  EXPECT_EQ(app.active_task_label, "Second") << "the label stays until the completion";
  EXPECT_EQ(h.log().back(), "warn: Cancellation requested...");
  auto lines = h.log().size();
  app.on_cancel_task_click();
  EXPECT_EQ(h.log().size(), lines) << "a second click does nothing";
  app.clear_active_task(second.task_id);
  EXPECT_FALSE(app.active_task_label);
}

TEST(ActiveTask, ReplacedPumpKeepsApplyingItsOwnEvents) {
  AppHarness h;
  auto& app = h.start();
  auto first = app.begin_active_task("First");
  auto first_id = first.task_id;
  auto second = app.begin_active_task("Second");
  first.log(LogLevel::info, "late line of the first");
  { auto gone = std::move(first); }
  ASSERT_TRUE(h.drain_until([&] { return !app.log_list->lines().empty(); }));
  EXPECT_EQ(app.log_list->lines().back().task_id, first_id);
}

TEST(ActiveTask, EventsAfterAppIsGoneAreDropped) {
  AppHarness h;
  auto& app = h.start();
  auto ctx = app.begin_active_task("Task");
  ctx.log(LogLevel::info, "while the app lives");
  ASSERT_TRUE(h.drain_until([&] { return app.log_list->lines().size() == 1; }));
  h.foreground->run_until_idle();
  // The log outlives the app here, so an event the pump still applied would show in it.
  std::shared_ptr<LogListView> log = app.log_list;
  const std::weak_ptr<const void> pump = app.task_pump(ctx.task_id);
  ASSERT_FALSE(pump.expired());
  h.app.reset();
  ctx.log(LogLevel::info, "nobody listens");
  { auto gone = std::move(ctx); }
  // The pump hands the late event to the UI queue; the queued call must find the app gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (h.foreground->pending() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(h.foreground->pending(), 0U) << "the late event never reached the UI queue";
  h.foreground->run_until_idle();
  ASSERT_EQ(log->lines().size(), 1U);
  EXPECT_EQ(log->lines().front().text, "while the app lives");
  // With its sender and the app gone the pump ends, before the runtime does: a pump still
  // suspended when the runtime stops would be left behind.
  EXPECT_TRUE(kivo::test::wait_for([&] { return pump.expired(); })) << "the pump never ended";
}

}  // namespace
}  // namespace kivo::gui
