/*
 * Drives the app's dev server, run and debug handlers against fakes whose start calls stay pending
 * until the test answers them. A typical test notes the log length, triggers a handler, waits for
 * the call to reach its gate, takes it, and then plays the server's part. Two routes lead back to
 * the app: `call.reply` delivers the server handle or a failure, and `call.args.events` delivers
 * output, readiness and exit, so a test can choose their order. The checks then compare status,
 * handle, generation and the log lines added since the noted length.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/actions/actions_fixture.hpp"

namespace kivo::gui {
namespace {

using test::ActionsFixture;
using test::FakeDevServer;
using test::FakeServices;
using test::FakeSession;
using Lines = std::vector<std::string>;

TEST(DevServerActions, StartNeedsAProject) {
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().start_dev_server(false);
  EXPECT_EQ(f.log_from(lines), Lines{"warn: Open a project first."});
  // A refused start must not count as an attempt, so the generation stays at its initial 0.
  EXPECT_EQ(f.app().dev_server_generation, 0u);
  f.app().run_project();
  EXPECT_EQ(f.fake->dev_starts.count(), 0u);
}

TEST(DevServerActions, SecondStartIsIgnoredAndReadyAndOutputAreShown) {
  ActionsFixture f;
  auto dir = f.open_project();
  // Taken after the project is open, so that lines logged by opening it stay out of the comparison
  // below.
  auto lines = f.log_size();
  auto generation = f.app().dev_server_generation;
  f.app().on_start_dev_server_click();
  // The second click arrives while the status is already `starting`, before any handle exists, so
  // the guard can't rest on `dev_server` alone.
  f.app().on_start_dev_server_click();
  EXPECT_EQ(f.app().dev_server_status, DevServerStatus::starting());
  f.until([&] { return f.fake->dev_starts.count() == 1; });
  // Lets pending work run, so that a second start would have reached the gate before the count is
  // checked again.
  f.idle();
  EXPECT_EQ(f.fake->dev_starts.count(), 1u);
  auto call = f.fake->dev_starts.take();
  EXPECT_EQ(call.args.dir, dir);
  auto server = std::make_shared<FakeDevServer>();
  // Sent before the reply on purpose: a server can print output before the app holds its handle,
  // and those lines still have to be shown.
  call.args.events.send(dev_server_event::Log{"[dev] Allocated dev server port: 6020", LogLevel::info});
  call.reply.send(std::shared_ptr<DevServerSlot>(server));
  f.until([&] { return f.app().dev_server != nullptr; });
  std::string status = f.app().status_text;
  call.args.events.send(dev_server_event::Log{"[dev] warning: slow", LogLevel::warn});
  // The three lines are "Starting dev server...", the port line and the warning. Waiting for the
  // warning makes the status text check meaningful.
  f.until([&] { return f.log_size() == lines + 3; });
  EXPECT_EQ(f.app().status_text, status);  // output lines leave the status line alone
  call.args.events.send(dev_server_event::Ready{6020});
  f.until([&] { return f.app().dev_server_status == DevServerStatus::running(6020); });
  EXPECT_EQ(f.log_from(lines), (Lines{"info: Starting dev server...", "info: [dev] Allocated dev server port: 6020",
                                      "warn: [dev] warning: slow", "success: Dev server ready at http://localhost:6020"}));
  EXPECT_EQ(f.app().status_text, "Dev server ready at http://localhost:6020");
  // Two clicks advance the generation by one, because the ignored click must not invalidate the
  // start in progress.
  EXPECT_EQ(f.app().dev_server_generation, generation + 1);
}

TEST(DevServerActions, StopDuringStartStopsTheLateServerAndShowsNothingOfIt) {
  ActionsFixture f;
  f.open_project();
  f.app().start_dev_server(false);
  f.until([&] { return f.fake->dev_starts.count() == 1; });
  // Taken after the start, so "Starting dev server..." is not among the compared lines.
  auto lines = f.log_size();
  f.app().on_stop_dev_server_click();
  // Checked without waiting: a stop takes effect in the handler itself, even though the start is
  // still unanswered.
  EXPECT_EQ(f.app().dev_server_status, DevServerStatus::stopped());
  EXPECT_EQ(f.log_from(lines), Lines{"info: Dev server stopped."});
  auto call = f.fake->dev_starts.take();
  auto server = std::make_shared<FakeDevServer>();
  call.args.events.send(dev_server_event::Log{"[dev] late line", LogLevel::info});
  call.reply.send(std::shared_ptr<DevServerSlot>(server));
  // The late reply carries a live server that the app no longer wants. It has to be stopped rather
  // than dropped, and the fake's flag is how the test sees that.
  f.until([&] { return server->stopped.load(); });
  // Readiness from the abandoned start must not turn the status back to running.
  call.args.events.send(dev_server_event::Ready{6020});
  f.idle();
  EXPECT_EQ(f.app().dev_server, nullptr);
  EXPECT_EQ(f.app().dev_server_status, DevServerStatus::stopped());
  // The same single line as before the reply, so neither the late output nor the late readiness
  // was logged.
  EXPECT_EQ(f.log_from(lines), Lines{"info: Dev server stopped."});
}

// The generation moves even when there is no handle to stop, and observers are notified, but the
// log stays silent because nothing was actually stopped.
TEST(DevServerActions, StopWithNothingRunningOnlyAdvancesTheGeneration) {
  ActionsFixture f;
  f.open_project();
  auto lines = f.log_size();
  auto notifies = f.app().notify_count();
  auto generation = f.app().dev_server_generation;
  f.app().stop_dev_server();
  EXPECT_EQ(f.app().dev_server_generation, generation + 1);
  EXPECT_EQ(f.log_size(), lines);
  EXPECT_GT(f.app().notify_count(), notifies);
}

// Exit code 0 reads as a normal stop at info level, 1 is a warning that names the code, and a
// missing code is a warning without a number. In each case the handle is cleared and the status
// returns to stopped.
TEST(DevServerActions, ExitTexts) {
  struct Case {
    std::optional<int> code;
    std::string line;
  };
  for (const auto& c : {Case{0, "info: Dev server stopped."}, Case{1, "warn: Dev server exited with code 1."},
                        Case{std::nullopt, "warn: Dev server exited."}}) {
    SCOPED_TRACE(c.line);
    ActionsFixture f;
    f.open_project();
    f.app().start_dev_server(false);
    f.until([&] { return f.fake->dev_starts.count() == 1; });
    auto call = f.fake->dev_starts.take();
    call.reply.send(std::shared_ptr<DevServerSlot>(std::make_shared<FakeDevServer>()));
    // The handle must be held first. Otherwise the wait for a null `dev_server` below would
    // succeed at once, before the exit event was handled.
    f.until([&] { return f.app().dev_server != nullptr; });
    auto lines = f.log_size();
    call.args.events.send(dev_server_event::Exited{c.code});
    f.until([&] { return f.app().dev_server == nullptr; });
    EXPECT_EQ(f.app().dev_server_status, DevServerStatus::stopped());
    EXPECT_EQ(f.log_from(lines), Lines{c.line});
  }
}

// Covers two ways a start can fail: the service returns an error, or its coroutine ends with an
// exception. Both must bring the status back to stopped, which the second start here also relies
// on.
TEST(DevServerActions, StartFailureAndAbnormalEnd) {
  ActionsFixture f;
  f.open_project();
  f.app().start_dev_server(false);
  f.until([&] { return f.fake->dev_starts.count() == 1; });
  auto lines = f.log_size();
  f.fake->dev_starts.take().reply.send(fail(Error("No \"dev\" script found in /p/package.json.")));
  f.until([&] { return f.app().dev_server_status == DevServerStatus::stopped(); });
  EXPECT_EQ(f.log_from(lines), Lines{"error: No \"dev\" script found in /p/package.json."});

  f.app().start_dev_server(false);
  // The gate's count is a running total that `take()` does not lower, so the second start is
  // awaited as 2.
  f.until([&] { return f.fake->dev_starts.count() == 2; });
  lines = f.log_size();
  { auto dropped = f.fake->dev_starts.take(); }
  // Dropping the taken call destroyed its reply sender, which makes the fake's `wait` throw. The
  // app logs the exception's text after "Task panic: ".
  f.until([&] { return f.app().dev_server_status == DevServerStatus::stopped(); });
  EXPECT_EQ(f.log_from(lines), Lines{"error: Task panic: the fake dropped the call"});
}

// A run starts the dev server, waits for its port and then starts a debug session with that port.
// The browser run mode gives a web session and the desktop one a native session.
TEST(DevServerActions, RunWaitsForReadinessThenStartsTheSessionOfTheRunMode) {
  struct Case {
    RunMode run_mode;
    bool web;
  };
  for (auto c : {Case{RunMode::desktop, false}, Case{RunMode::browser, true}}) {
    ActionsFixture f;
    f.open_project();
    f.app().run_mode = c.run_mode;
    f.app().on_run_main_click();
    EXPECT_EQ(f.app().debug.mode, c.web ? DebugSessionMode::web : DebugSessionMode::native);
    f.until([&] { return f.fake->dev_starts.count() == 1; });
    auto server = std::make_shared<FakeDevServer>();
    // No `Ready` event is sent in this test, so the 6024 in the status and in the session options
    // can come only from the result of `wait_until_ready`.
    server->ready = std::uint16_t{6024};
    f.fake->dev_starts.take().reply.send(std::shared_ptr<DevServerSlot>(server));
    f.until([&] { return f.fake->session_starts.count() == 1; });
    // The limit is in milliseconds: 30000 is the 30s named in the time-out message of the next
    // test.
    EXPECT_EQ(server->ready_limit.load(), 30000u);
    EXPECT_EQ(f.app().dev_server_status, DevServerStatus::running(6024));
    auto options = f.fake->session_starts.take().args;
    EXPECT_EQ(options.web, c.web);
    EXPECT_FALSE(options.attach);
    EXPECT_EQ(options.dev_port, std::optional<std::uint16_t>(6024));
  }
}

TEST(DevServerActions, RunReadinessTimeOutStartsNoSession) {
  ActionsFixture f;
  f.open_project();
  f.app().run_project();
  f.until([&] { return f.fake->dev_starts.count() == 1; });
  auto server = std::make_shared<FakeDevServer>();
  server->ready = fail("Dev server did not become ready within 30s. Check the task output for details.");
  f.fake->dev_starts.take().reply.send(std::shared_ptr<DevServerSlot>(server));
  f.until([&] {
    auto log = f.h.log();
    return !log.empty() && log.back().starts_with("error:");
  });
  EXPECT_EQ(f.h.log().back(), "error: Dev server did not become ready within 30s. Check the task output for details.");
  // A readiness time-out does not count as the server's end, so the status stays `starting`.
  EXPECT_EQ(f.app().dev_server_status, DevServerStatus::starting());
  // Gives a wrongly started session the chance to appear before the count is checked.
  f.idle();
  EXPECT_EQ(f.fake->session_starts.count(), 0u);
}

TEST(DevServerActions, RunWhileStartingWaitsOnlyOnceTheHandleIsHere) {
  ActionsFixture f;
  f.open_project();
  f.app().start_dev_server(false);
  f.until([&] { return f.fake->dev_starts.count() == 1; });
  auto lines = f.log_size();
  f.app().run_project();  // no handle yet: nothing happens
  EXPECT_EQ(f.log_size(), lines);
  auto server = std::make_shared<FakeDevServer>();
  server->ready = std::uint16_t{6030};
  f.fake->dev_starts.take().reply.send(std::shared_ptr<DevServerSlot>(server));
  f.until([&] { return f.app().dev_server != nullptr; });
  // The run requested before the handle arrived is not remembered: after the handle is here and
  // the app is idle, there is still no session.
  f.idle();
  EXPECT_EQ(f.fake->session_starts.count(), 0u);
  // With the handle held, the same call waits for readiness and passes on the port, 6030.
  f.app().run_project();
  f.until([&] { return f.fake->session_starts.count() == 1; });
  EXPECT_EQ(f.fake->session_starts.take().args.dev_port, std::optional<std::uint16_t>(6030));
}

// Attach mode bypasses both the project check and the dev server: the session starts with no
// project root and without a log line.
TEST(DevServerActions, RunInAttachModeNeedsNoProject) {
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().debug.mode = DebugSessionMode::attach;
  f.app().on_start_debug_click();
  f.until([&] { return f.fake->session_starts.count() == 1; });
  auto options = f.fake->session_starts.take().args;
  EXPECT_TRUE(options.attach);
  EXPECT_EQ(options.listen, 6321);
  EXPECT_TRUE(options.headless);
  EXPECT_FALSE(options.project_root);
  EXPECT_EQ(f.log_size(), lines);
}

TEST(DevServerActions, RunButtonStopsAHeldSession) {
  ActionsFixture f;
  f.open_project();
  auto session = std::make_shared<FakeSession>();
  f.app().debug.session = session;
  // The run mode is browser, yet the debug mode stays native below. This shows that the click took
  // the stop path and did not prepare a new run.
  f.app().run_mode = RunMode::browser;
  auto lines = f.log_size();
  f.app().on_run_main_click();
  EXPECT_EQ(f.app().debug.session, nullptr);
  EXPECT_EQ(f.app().debug.mode, DebugSessionMode::native);
  EXPECT_EQ(f.log_from(lines), Lines{"info: Debug session stopped."});
  // The handle is cleared at once while the session's `stop()` runs later. The test's own pointer
  // keeps the fake alive so the flag can be read.
  f.until([&] { return session->stopped.load(); });
  f.idle();
  EXPECT_EQ(f.fake->dev_starts.count(), 0u);
}

}  // namespace
}  // namespace kivo::gui

namespace kivo::gui {
namespace {

// Answers can arrive after the app is destroyed. They must neither touch it nor keep the server
// handle alive.
TEST(DevServerActions, ResultsAfterTheAppIsGoneAreDropped) {
  test::ActionsFixture f;
  f.open_project();
  f.app().start_dev_server(false);
  f.until([&] { return f.fake->dev_starts.count() == 1; });
  auto call = f.fake->dev_starts.take();
  f.h.app.reset();
  // A weak pointer observes the server without owning it. Once the block below ends, the test
  // holds no strong reference, so expiry proves that the pending start released its own.
  std::weak_ptr<test::FakeDevServer> late;
  {
    auto server = std::make_shared<test::FakeDevServer>();
    late = server;
    call.args.events.send(dev_server_event::Ready{6020});
    call.reply.send(std::shared_ptr<DevServerSlot>(server));
  }
  ASSERT_TRUE(f.h.drain_until([&] { return late.expired(); }));
}

}  // namespace
}  // namespace kivo::gui
