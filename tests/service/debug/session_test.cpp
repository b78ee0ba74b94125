/*
 * Drives DebugSession in attach and native mode, with a fake engine program at the other end. A
 * test fills DebugSessionOptions, starts the session inside a coroutine run by run_async, may wait
 * on the session's host for the engine, and then stops or drops the session. Results are read from
 * the events queued on the channel, from captured standard error and from files the fake engine
 * writes. The captured text is examined after the coroutine has ended, so the values it is
 * compared with are copied out first.
 */
#include "service/debug/session.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/platform.hpp"
#include "support/co_assert.hpp"
#include "support/dev_server_peer.hpp"
#include "support/engine_project.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
using test::run_async;

// Splits a file at line feeds and drops them. A file that cannot be opened gives an empty list, so
// a missing record shows up as a mismatch.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A port that was free a moment ago, below the ephemeral range: one the
// system just handed out and took back is soon handed to a parallel test.
asio::awaitable<std::uint16_t> free_port() { co_return test::find_free_port_run(1); }

// Takes what is queued now and does not wait, so call it after the step whose events are wanted
// has finished.
std::vector<DebugEvent> drain(DebugEventReceiver& rx) {
  std::vector<DebugEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

TEST(DebugSession, AttachModeListensPrintsTheEndpointAndStopsTwice) {
  // Capturing begins before the session exists because start itself prints the lines being
  // checked.
  testing::internal::CaptureStderr();
  std::string expected_lines;
  run_async([&]() -> asio::awaitable<void> {
    auto port = co_await free_port();
    auto channel = queue_channel<DebugEvent>();
    DebugSessionOptions options;
    options.attach = true;
    options.web = true;  // attach wins
    options.listen = port;
    options.events = channel.first;
    auto session = co_await DebugSession::start(std::move(options));
    // The ASSERT macros of gtest contain a plain return, which a coroutine may not have, so the
    // coroutine bodies use this macro to stop early.
    CO_ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->mode, DebugMode::attach);
    EXPECT_FALSE(session->headless);
    EXPECT_EQ(session->host->port(), port);
    auto url = debug_endpoint_url(port, session->host->session_id());
    EXPECT_EQ(session->endpoint_url, url);
    expected_lines = "info: Waiting for an engine on port " + std::to_string(port) + ". Start it with:\n" +
                     "info:   KIVO_ENGINE_DEBUG_WS=" + url + "\n";
    auto events = drain(channel.second);
    // No engine has been started yet, so the queue must hold the session's own event and nothing
    // else.
    CO_ASSERT_TRUE(events.size() == 1);
    auto& started = std::get<debug_event::SessionStarted>(events[0]);
    EXPECT_EQ(started.mode, DebugMode::attach);
    EXPECT_EQ(started.endpoint_url, url);
    EXPECT_FALSE(started.page_url.has_value());
    EXPECT_FALSE(started.headless);
    EXPECT_EQ(started.port, port);
    // A version-4 UUID in lower-case hyphenated form.
    const auto& sid = session->host->session_id();
    EXPECT_EQ(sid.size(), 36u);
    // Index 14 is the version digit. Index 19 is the variant digit, which can be only 8, 9, a or
    // b.
    EXPECT_EQ(sid[14], '4');
    EXPECT_NE(std::string("89ab").find(sid[19]), std::string::npos);

    // An engine started by hand with that URL connects.
    process::Command command(test::fake_engine_program().string());
    command.set_env("KIVO_ENGINE_DEBUG_WS", url);
    command.out = process::Stdio::null;
    auto engine = process::Child::spawn(command);
    CO_ASSERT_TRUE(engine.has_value());
    EXPECT_TRUE((co_await session->host->wait_ready(10000)).has_value());
    // Called twice on purpose: stopping a session that is already stopped must return as well.
    co_await session->stop();
    co_await session->stop();
  }());
  auto err = testing::internal::GetCapturedStderr();
  // Only the beginning is compared, so text written to standard error after these lines does not
  // matter.
  EXPECT_EQ(err.substr(0, expected_lines.size()), expected_lines);
}

TEST(DebugSession, AttachModeOnABusyPortFailsWithoutAnEvent) {
  run_async([]() -> asio::awaitable<void> {
    // Port 0 lets the system choose, and this host keeps the chosen port taken while the session
    // tries to listen on it.
    auto busy = co_await DebugHost::bind("x", 0, std::nullopt);
    auto channel = queue_channel<DebugEvent>();
    DebugSessionOptions options;
    options.attach = true;
    options.listen = (*busy)->port();
    options.events = channel.first;
    auto session = co_await DebugSession::start(std::move(options));
    EXPECT_FALSE(session.has_value());
    EXPECT_TRUE(drain(channel.second).empty());
    (*busy)->shutdown();
    co_await (*busy)->join_serve_task();
  }());
}

TEST(DebugSession, NativeModeStartsTheEngineWithItsCommandLine) {
  for (bool headless : {false, true}) {
    test::TempDir dir;
    auto record = dir.path() / "args.txt";
    auto root = dir.path() / "game";
    // The settings tell the fake engine where to record its arguments and what to print. The
    // printed text mixes a carriage return with two bytes that are not valid UTF-8.
    test::write_engine_project(root, {{"FAKE_ENGINE_RECORD", record.string()},
                                      {"FAKE_ENGINE_STDOUT", "line one\r\nbad \xFF\xFE line\nline two\n"}});
    testing::internal::CaptureStderr();
    // Filled in by the coroutine and used after it, when the session is gone.
    std::string sid;
    std::uint16_t port = 0;
    run_async([&]() -> asio::awaitable<void> {
      auto channel = queue_channel<DebugEvent>();
      DebugSessionOptions options;
      options.project_root = root;
      options.headless = headless;
      options.events = channel.first;
      auto session = co_await DebugSession::start(std::move(options));
      CO_ASSERT_TRUE(session.has_value());
      sid = session->host->session_id();
      port = session->host->port();
      EXPECT_EQ(session->mode, DebugMode::native);
      EXPECT_EQ(session->headless, headless);
      EXPECT_FALSE(session->endpoint_url.has_value());
      EXPECT_TRUE((co_await session->host->wait_ready(10000)).has_value());
      co_await session->stop();
      co_await session->stop();
      auto events = drain(channel.second);
      // SessionStarted, EngineConnected, EngineReady; the stop sends no EngineExited.
      std::vector<std::size_t> kinds;
      for (auto& e : events) kinds.push_back(e.index());
      // The numbers are positions of the alternatives in the DebugEvent variant, so reordering its
      // types changes them.
      EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2}));
      EXPECT_FALSE(test::listens_here(port));
    }());
    auto err = testing::internal::GetCapturedStderr();
    // With no entry option the engine gets the default address on port 6020. Endpoint and session
    // id travel as one JSON argument, and the id appears in it twice: inside the URL and under its
    // own key.
    std::vector<std::string> expected = {
        "--entry", "http://localhost:6020/index.json", "--params",
        R"({"engineDebugWsUrl":"ws://127.0.0.1:)" + std::to_string(port) + "/debug/ws?sessionId=" + sid +
            R"(&role=engine","engineDebugSessionId":")" + sid + "\"}"};
    if (headless) expected.push_back("--headless");
    // The record holds one argument per line, so both the order and the number of arguments are
    // checked.
    EXPECT_EQ(read_lines(record), expected);
    EXPECT_NE(err.find("info: Debug endpoint listening on port " + std::to_string(port) + "\n"), std::string::npos);
    auto exe = root / ".kivo/engine/1.0.0" / std::string(k_host_platform) / "kivo";
    EXPECT_NE(err.find("info: Starting native engine: " + exe.string() + "\n"), std::string::npos) << err;
    // Relayed without the carriage return (other lines may come between a line and its line feed).
    // A line that is not UTF-8 comes through with replacement characters, and so do the lines after it.
    EXPECT_NE(err.find("line one"), std::string::npos) << err;
    // Each of the two bad bytes becomes a U+FFFD of its own, which is EF BF BD in UTF-8.
    EXPECT_NE(err.find("bad \xEF\xBF\xBD\xEF\xBF\xBD line"), std::string::npos) << err;
    EXPECT_NE(err.find("line two"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  }
}

TEST(DebugSession, NativeEngineExitingByItselfEndsTheSession) {
  test::TempDir dir;
  auto root = dir.path() / "game";
  // These settings make the fake engine quit without being told to.
  test::write_engine_project(root, {{"FAKE_ENGINE_EXIT_AFTER_MS", "200"}, {"FAKE_ENGINE_EXIT_CODE", "3"}});
  run_async([&]() -> asio::awaitable<void> {
    auto channel = queue_channel<DebugEvent>();
    DebugSessionOptions options;
    options.project_root = root;
    options.entry = "http://example.invalid/game.json";
    options.events = channel.first;
    auto session = co_await DebugSession::start(std::move(options));
    CO_ASSERT_TRUE(session.has_value());
    auto port = session->host->port();
    EXPECT_TRUE((co_await session->host->wait_connected(10000)).has_value());
    co_await session->host->join_serve_task();  // the monitor shuts the host down
    // A request on a host that has been shut down must come back with an error instead of waiting
    // for an engine.
    auto reply = co_await session->host->request("engine:state");
    EXPECT_EQ(reply.error().full(), "No engine is connected.");
    // Joined before draining, so that an event the monitor sends on its way out is already queued.
    co_await session->engine_monitor->join();
    std::size_t exited = 0;
    // A bool adds as 0 or 1, which makes this a count. Exactly one exit event is required, so a
    // repeated report fails too.
    for (auto& e : drain(channel.second)) exited += std::holds_alternative<debug_event::EngineExited>(e);
    EXPECT_EQ(exited, 1u);
    co_await session->stop();
    EXPECT_FALSE(test::listens_here(port));
  }());
}

TEST(DebugSession, DroppingANativeSessionKillsItsEngine) {
  test::TempDir dir;
  auto root = dir.path() / "game";
  auto pid_file = dir.path() / "pid";
  test::write_engine_project(root, {{"FAKE_ENGINE_PID_FILE", pid_file.string()}});
  pid_t pid = 0;
  run_async([&]() -> asio::awaitable<void> {
    // A second owner that outlives the session. The host therefore survives the inner block, and
    // the test shuts it down itself at the end.
    std::shared_ptr<DebugHost> host;
    {
      DebugSessionOptions options;
      options.project_root = root;
      auto session = co_await DebugSession::start(std::move(options));
      CO_ASSERT_TRUE(session.has_value());
      host = session->host;
      // The engine has to be connected first; the session is then destroyed at the end of this
      // block without a call of stop.
      CO_ASSERT_TRUE((co_await host->wait_connected(10000)).has_value());
    }
    CO_ASSERT_TRUE(test::wait_for_file(pid_file));
    std::ifstream(pid_file) >> pid;
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for still exists, so the call starts to fail only once it is reaped.
    co_await test::co_wait_for([&] { return ::kill(pid, 0) != 0; });
    host->shutdown();
    co_await host->join_serve_task();
  }());
  // If the coroutine gave up early, pid is still 0, and kill(0, 0) would ask about this process's
  // own group.
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

TEST(DebugSession, NativeStartFailuresLeaveNothingRunning) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* meta;  // nullptr: no meta.json
    bool executable;
    // Left empty where the text depends on the project path; the loop then builds the expected
    // message itself.
    std::string error;
  };
  const std::string no_version = "No active engine version. Run \"kivo-devtool download\" first.";
  // A missing meta.json and one without an active version lead to the same message. With version
  // 1.0.0 active the start gets further and fails at the path of the binary, which was never
  // created.
  const Case cases[] = {
      {"no meta.json", nullptr, false, no_version},
      {"no active version", R"({"active":null,"downloads":{}})", false, no_version},
      {"no executable", R"({"active":{"version":"1.0.0","channel":"stable"},"downloads":{}})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a project directory named after it, so the files of one cannot affect the
    // next.
    auto root = dir.path() / c.name;
    std::filesystem::create_directories(root / ".kivo/engine");
    dir.write(root / "index.json", "{}");
    if (c.meta) dir.write(root / ".kivo/engine/meta.json", c.meta);
    std::string error;
    run_async([&]() -> asio::awaitable<void> {
      DebugSessionOptions options;
      options.project_root = root;
      auto session = co_await DebugSession::start(std::move(options));
      CO_ASSERT_TRUE(!session.has_value());
      error = session.error().full();
    }());
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    } else {
      auto exe = root / ".kivo/engine/1.0.0" / std::string(k_host_platform) / "kivo";
      EXPECT_EQ(error, "Engine binary not found at " + exe.string() +
                           "\nThe engine files may be corrupted. Run \"kivo-devtool download\" to re-download.");
    }
  }
}

}  // namespace
}  // namespace kivo
