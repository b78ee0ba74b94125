/*
 * Checks how debug sessions start and end when the test controls the timing. The fake services
 * hold each start until the test takes the call; it can then send session events through one
 * channel and the start's outcome through another, in the order it wants. The UI queue is drained
 * until the state or the log shows the effect. Several tests leave a start unanswered while
 * something else happens, because a start that was replaced or stopped must leave no session and
 * no log line behind.
 */
#include <gtest/gtest.h>

#include "app/actions/actions_fixture.hpp"

namespace kivo::gui {
namespace {

using test::ActionsFixture;
using test::FakeSession;
using Lines = std::vector<std::string>;

// Turns the fake into a pointer to its base, the type sent as a start's outcome. Both pointers
// share ownership, so the weak pointers in the tests still see when the last owner lets go.
std::shared_ptr<DebugSessionSlot> slot(const std::shared_ptr<FakeSession>& s) { return s; }

TEST(DebugSessionActions, TwoQuickStartsKeepOnlyTheSecond) {
  ActionsFixture f;
  f.app().debug.mode = DebugSessionMode::attach;
  auto g0 = f.app().debug.generation;
  f.app().start_debug_session(std::nullopt);
  EXPECT_EQ(f.app().debug.generation, g0 + 2);  // the stop, then the start
  f.until([&] { return f.fake->session_starts.count() == 1; });
  auto first = f.fake->session_starts.take();
  // The second start comes while the first is still unanswered, and takes the generation from g0 +
  // 2 to g0 + 4.
  f.app().start_debug_session(std::nullopt);
  EXPECT_EQ(f.app().debug.generation, g0 + 4);
  // The count covers all starts so far and does not fall with take(), so it must reach 2 although
  // the first call is already taken.
  f.until([&] { return f.fake->session_starts.count() == 2; });
  auto second = f.fake->session_starts.take();
  auto lines = f.log_size();

  // The strong pointer lives only in the block below, so expired() tells when the app has let go
  // of the session too.
  std::weak_ptr<FakeSession> first_session;
  {
    auto s = std::make_shared<FakeSession>();
    first_session = s;
    first.args.events->send(kivo::debug_event::SessionStarted{std::nullopt, "ws://a", 7001, true, DebugMode::attach});
    first.reply.send(slot(s));
  }
  f.until([&] { return first_session.expired(); });  // released unseen
  // An event from the replaced start must not change the status, even though its channel can still
  // be used.
  first.args.events->send(kivo::debug_event::EngineConnected{});
  f.idle();
  EXPECT_EQ(f.app().debug.status.state, DebugStatus::State::stopped);
  EXPECT_EQ(f.app().debug.session, nullptr);

  auto s2 = std::make_shared<FakeSession>();
  second.args.events->send(kivo::debug_event::SessionStarted{std::nullopt, "ws://b", 6321, true, DebugMode::attach});
  second.reply.send(slot(s2));
  // The event and the start's outcome travel separately.
  f.until([&] { return f.app().debug.session != nullptr && f.app().debug.endpoint_url; });
  EXPECT_EQ(f.app().debug.session, s2);
  EXPECT_EQ(f.app().debug.status, (DebugStatus{DebugStatus::State::listening, 6321}));
  EXPECT_EQ(f.app().debug.endpoint_url, "ws://b");
  // The first start logs nothing, neither success nor error.
  EXPECT_EQ(f.log_from(lines), Lines{"success: Debug session started."});
}

TEST(DebugSessionActions, SessionOptionsByMode) {
  ActionsFixture f;
  auto dir = f.open_project();
  // Set for both starts: the native one passes it on, the web one leaves it off.
  f.app().debug.headless = true;
  f.app().debug.mode = DebugSessionMode::native;
  f.app().start_debug_session(6020);
  f.app().debug.mode = DebugSessionMode::web;
  f.app().start_debug_session(6021);
  f.until([&] { return f.fake->session_starts.count() == 2; });
  auto native = f.fake->session_starts.take().args;
  auto web = f.fake->session_starts.take().args;
  if (native.web) std::swap(native, web);  // the two starts reach the fake in either order
  EXPECT_EQ(native.project_root, dir);
  EXPECT_EQ(native.dev_port, std::optional<std::uint16_t>(6020));
  // Native leaves `port` unset while web asks for 6320. The number given to the start call becomes
  // `dev_port` in both.
  EXPECT_FALSE(native.port);
  EXPECT_FALSE(native.web);
  EXPECT_FALSE(native.attach);
  EXPECT_TRUE(native.headless);
  EXPECT_FALSE(native.entry);
  EXPECT_EQ(web.project_root, dir);
  EXPECT_EQ(web.port, std::optional<std::uint16_t>(6320));
  EXPECT_EQ(web.dev_port, std::optional<std::uint16_t>(6021));
  EXPECT_TRUE(web.web);
  EXPECT_FALSE(web.headless);
}

TEST(DebugSessionActions, WebSessionOpensItsPageOrWarns) {
  for (bool opener_fails : {false, true}) {
    SCOPED_TRACE(opener_fails);
    ActionsFixture f;
    f.open_project();
    // Set before the start, because the page is opened as soon as the session arrives.
    if (opener_fails) f.h.launcher.result = fail("xdg-open: not found");
    f.app().debug.mode = DebugSessionMode::web;
    f.app().start_debug_session(6020);
    f.until([&] { return f.fake->session_starts.count() == 1; });
    auto lines = f.log_size();
    auto s = std::make_shared<FakeSession>();
    s->page = "http://127.0.0.1:6320/?debug=1";
    f.fake->session_starts.take().reply.send(slot(s));
    // No event is sent here: the outcome alone makes the app hold the session and open its page.
    f.until([&] { return f.app().debug.session != nullptr; });
    EXPECT_EQ(f.h.launcher.opened, Lines{"http://127.0.0.1:6320/?debug=1"});
    // A browser that does not open is only a warning. The session is kept, and its success line
    // comes first.
    if (opener_fails) {
      EXPECT_EQ(f.log_from(lines), (Lines{"success: Debug session started.",
                                          "warn: Failed to open browser: Failed to open browser for "
                                          "http://127.0.0.1:6320/?debug=1: xdg-open: not found"}));
    } else {
      EXPECT_EQ(f.log_from(lines),
                (Lines{"success: Debug session started.", "info: Opened browser: http://127.0.0.1:6320/?debug=1"}));
    }
  }
}

TEST(DebugSessionActions, EngineExitResetsThePage) {
  ActionsFixture f;
  f.app().debug.mode = DebugSessionMode::attach;
  f.app().start_debug_session(std::nullopt);
  f.until([&] { return f.fake->session_starts.count() == 1; });
  auto call = f.fake->session_starts.take();
  call.args.events->send(kivo::debug_event::SessionStarted{std::nullopt, "ws://x", 6321, true, DebugMode::attach});
  call.reply.send(slot(std::make_shared<FakeSession>()));
  f.until([&] { return f.app().debug.session != nullptr; });
  // Gives the page a selection and properties to lose, so that the checks below show a reset and
  // not the initial values.
  f.app().debug.selected_node = 3;
  f.app().debug.node_props = "{}";
  auto lines = f.log_size();
  call.args.events->send(kivo::debug_event::EngineExited{});
  f.until([&] { return f.app().debug.session == nullptr; });
  EXPECT_EQ(f.log_from(lines), Lines{"info: Engine exited; debug session stopped."});
  EXPECT_EQ(f.app().debug.status.state, DebugStatus::State::stopped);
  EXPECT_FALSE(f.app().debug.selected_node);
  EXPECT_FALSE(f.app().debug.node_props);
  f.app().on_stop_debug_session_click();
  EXPECT_EQ(f.log_size(), lines + 1);  // a later stop logs nothing
}

TEST(DebugSessionActions, SessionEndedBeforeItsCompletionIsNotKept) {
  ActionsFixture f;
  f.app().debug.mode = DebugSessionMode::attach;
  f.app().start_debug_session(std::nullopt);
  f.until([&] { return f.fake->session_starts.count() == 1; });
  auto call = f.fake->session_starts.take();
  auto lines = f.log_size();
  auto s = std::make_shared<FakeSession>();
  // The engine exits before the start is answered, and `ended` marks the session as over. When the
  // outcome arrives the app must not keep it, and the exit line is logged in place of the success
  // line.
  s->ended = true;
  call.args.events->send(kivo::debug_event::EngineExited{});
  call.reply.send(slot(s));
  f.idle();
  f.until([&] { return f.log_size() == lines + 1; });
  // Gives a late session or a second log line time to show up before the final checks.
  f.idle();
  EXPECT_EQ(f.app().debug.session, nullptr);
  EXPECT_EQ(f.log_from(lines), Lines{"info: Engine exited; debug session stopped."});
}

TEST(DebugSessionActions, StopDuringStartAlsoResetsThePage) {
  ActionsFixture f;
  f.app().debug.mode = DebugSessionMode::attach;
  f.app().start_debug_session(std::nullopt);
  f.until([&] { return f.fake->session_starts.count() == 1; });
  auto call = f.fake->session_starts.take();
  call.args.events->send(kivo::debug_event::SessionStarted{std::nullopt, "ws://x", 6321, true, DebugMode::attach});
  f.until([&] { return f.app().debug.status.state == DebugStatus::State::listening; });
  auto lines = f.log_size();
  // The event has already moved the status to listening, but no session is held yet. The stop
  // therefore has a state to reset and no session to report, so it logs nothing.
  f.app().stop_debug_session();
  EXPECT_EQ(f.app().debug.status.state, DebugStatus::State::stopped);
  EXPECT_EQ(f.log_size(), lines);
  std::weak_ptr<FakeSession> late;
  {
    auto s = std::make_shared<FakeSession>();
    late = s;
    call.reply.send(slot(s));
  }
  // The outcome comes after the stop, so the app has to release the session and leave the page as
  // it is.
  f.until([&] { return late.expired(); });
  f.idle();
  EXPECT_EQ(f.app().debug.status.state, DebugStatus::State::stopped);
  EXPECT_EQ(f.log_size(), lines);
}

TEST(DebugSessionActions, NativeStartWithoutProjectStopsTheHeldSession) {
  ActionsFixture f;
  auto held = std::make_shared<FakeSession>();
  f.app().debug.session = held;
  auto lines = f.log_size();
  // The mode keeps its default, which needs a project. The held session is stopped before the
  // project is checked, so both lines are logged in that order.
  f.app().start_debug_session(6020);
  EXPECT_EQ(f.log_from(lines), (Lines{"info: Debug session stopped.", "warn: Open a project first."}));
  EXPECT_EQ(f.app().debug.session, nullptr);
  // The app lets go of the session at once, but the stop itself may finish later. The test's own
  // pointer keeps the fake alive so that the flag can be read.
  f.until([&] { return held->stopped.load(); });
}

TEST(DebugSessionActions, StartErrorAndAbnormalEnd) {
  ActionsFixture f;
  f.app().debug.mode = DebugSessionMode::attach;
  f.app().start_debug_session(std::nullopt);
  f.until([&] { return f.fake->session_starts.count() == 1; });
  auto lines = f.log_size();
  f.fake->session_starts.take().reply.send(fail(Error("Address already in use")));
  f.until([&] { return f.log_size() == lines + 1; });
  f.app().start_debug_session(std::nullopt);
  f.until([&] { return f.fake->session_starts.count() == 2; });
  { auto dropped = f.fake->session_starts.take(); }
  // The call was dropped without an outcome. The app has to report this as an error too, or the
  // start would seem to wait for ever.
  f.until([&] { return f.log_size() == lines + 2; });
  EXPECT_EQ(f.log_from(lines),
            (Lines{"error: Address already in use", "error: Task panic: the fake dropped the call"}));
  EXPECT_EQ(f.app().debug.session, nullptr);
}

}  // namespace
}  // namespace kivo::gui
