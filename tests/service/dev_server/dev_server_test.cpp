/*
 * Tests port selection, port probing and the life of a dev server process. The fixture writes a
 * small Node project and puts a fake npm first on PATH; the server script picks its behaviour from
 * an environment variable, which has to be set before start is called. The handle then answers
 * waits and stops, while log lines, readiness and exits arrive as events on a channel that collect
 * drains. Process ids written by the script let tests check that the processes themselves are
 * gone.
 */
#include "service/dev_server/dev_server.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/dev_server/dev_ports.hpp"
#include "service/util/process.hpp"
#include "service/util/runtime.hpp"
#include "support/dev_server_peer.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BusyPort;
using test::ScopedEnv;
using test::TempDir;
using Log = dev_server_event::Log;
using Ready = dev_server_event::Ready;
using Exited = dev_server_event::Exited;

TEST(DevPorts, SkipsPortsBusyOnEitherLoopbackAddress) {
  std::uint16_t base = test::find_free_port_run(5);
  BusyPort a(base), b(static_cast<std::uint16_t>(base + 1));
  std::optional<BusyPort> c;
  // A listener on either loopback address makes a port busy, so an IPv6 one alone must rule out
  // base + 2. Without an IPv6 loopback that port stays free and becomes the answer.
  if (test::has_ipv6_loopback()) c.emplace(static_cast<std::uint16_t>(base + 2), BusyPort::Address::v6);
  std::uint16_t expected = c ? base + 3 : base + 2;
  EXPECT_EQ(allocate_dev_server_port_in(base, 5), expected);
}

TEST(DevPorts, EveryPortBusyGivesOneTheSystemAssigns) {
  std::uint16_t base = test::find_free_port_run(3);
  BusyPort a(base), b(static_cast<std::uint16_t>(base + 1)), c(static_cast<std::uint16_t>(base + 2));
  std::uint16_t got = allocate_dev_server_port_in(base, 3);
  // The result has to lie outside base to base + 2; which port it is depends on the system.
  EXPECT_TRUE(got < base || got > base + 2) << got;
  EXPECT_NE(got, 0);
}

TEST(DevPorts, TheRangeEndsAtTheLastPort) {
  auto last = test::hold_last_port();
  if (!last) GTEST_SKIP() << "port 65535 is in use";
  // Nothing past 65535 is tried: not port 0, nor the low ports it would wrap round to.
  std::uint16_t got = allocate_dev_server_port_in(65535, 3);
  EXPECT_NE(got, 65535);
  // Three steps of a 16-bit number would go 65535, 0, 1, so a result above 2 shows that the search
  // did not wrap.
  EXPECT_GT(got, 2);
}

TEST(DevPorts, ProbeSeesListenersOnEitherAddress) {
  // The probe is asynchronous, and block_on runs it to its end from this ordinary test thread.
  Runtime rt(2);
  BusyPort v4;
  EXPECT_TRUE(rt.block_on(probe_local_port(v4.port())));
  // Below the ephemeral range, where no parallel test is handed it meanwhile.
  std::uint16_t closed = test::find_free_port_run(1);
  EXPECT_FALSE(rt.block_on(probe_local_port(closed)));
  if (test::has_ipv6_loopback()) {
    BusyPort v6(0, BusyPort::Address::v6);
    EXPECT_TRUE(rt.block_on(probe_local_port(v6.port())));
  }
}

// The dev script every project below runs: a Node server whose behaviour the
// test picks through KIVO_TEST_MODE.
constexpr std::string_view k_server_js = R"(
const http = require('http');
const fs = require('fs');
const mode = process.env.KIVO_TEST_MODE || 'serve';
const out = process.env.KIVO_TEST_OUT;
fs.writeFileSync(out + '/node.pid', String(process.pid));
if (mode === 'exit1') { console.log('bye'); process.exit(1); }
if (mode === 'signal') { process.kill(process.pid, 'SIGKILL'); }
if (mode === 'silent') { setInterval(() => {}, 1000); }
if (mode === 'serve' || mode === 'announce') {
  const port = mode === 'announce' ? Number(process.env.KIVO_TEST_ANNOUNCE) : Number(process.env.PORT);
  const helper = require('child_process').spawn('sleep', ['30'], { stdio: 'ignore' });
  fs.writeFileSync(out + '/helper.pid', String(helper.pid));
  http.createServer((q, r) => r.end('ok')).listen(port, '127.0.0.1', () => {
    if (mode === 'announce') console.log('  \x1b[32mLocal:\x1b[39m   http://LOCALHOST:' + port + '/');
    else console.log('listening on ' + process.env.KIVO_DEV_PORT);
    console.log('');
    console.error('a warning');
  });
}
)";

bool process_alive(int pid) { return !test::process_gone(pid); }

// Each test gets its own directories and a run of five free ports. Members are built in
// declaration order and destroyed in reverse: the directories and tools come before the
// environment settings that use their paths, the channel before the references into it, and the
// runtime before the handle. Keep that order when adding members.
class DevServer : public ::testing::Test {
 protected:
  // The tool directory goes in front of the existing PATH, so npm resolves to the fake one while
  // node and sh are still found. The fake npm exits with 9 unless it is called as "run dev". Its
  // trailing "exit $?" keeps the shell alive as the parent of node, where a lone command could
  // replace the shell.
  DevServer()
      : home_env("HOME", home.path().c_str()),
        out_env("KIVO_TEST_OUT", out.path().c_str()),
        path_env("PATH", (tools.bin().string() + ":" + std::string(std::getenv("PATH"))).c_str()) {
    project.write("package.json", R"({"name": "game", "scripts": {"dev": "node server.js"}})");
    project.write("server.js", k_server_js);
    // A package manager that runs the dev script the way npm does: through a shell.
    tools.add("npm", "[ \"$1 $2\" = \"run dev\" ] || exit 9\nexec sh -c 'node server.js; exit $?'\n");
    base = test::find_free_port_run(5);
  }
  // The handle goes first, while the runtime, the channel and the directories still exist.
  ~DevServer() override { handle.reset(); }

  Result<DevServerHandle> try_start() {
    return rt.block_on(start_dev_server_in_range(project.path(), tx, base, 5));
  }
  // Fills handle only on success. ASSERT_TRUE needs a function that returns void, which is why the
  // result is stored and not returned.
  void start() {
    auto r = try_start();
    ASSERT_TRUE(r) << r.error().full();
    handle.emplace(std::move(*r));
  }
  // Take events until `done` says so (or wait_for's deadline passes).
  std::vector<DevServerEvent> collect(const std::function<bool(const DevServerEvent&)>& done) {
    // done is asked only about newly taken events, while events keeps growing from call to call.
    // Once done returns true, whatever is left stays queued for the next call.
    test::wait_for([&] {
      while (auto e = rx.try_recv()) {
        events.push_back(*e);
        if (done(*e)) return true;
      }
      return false;
    });
    return events;
  }
  static bool is_ready(const DevServerEvent& e) { return std::holds_alternative<Ready>(e); }
  static bool is_exited(const DevServerEvent& e) { return std::holds_alternative<Exited>(e); }
  // Reads an id the server script wrote. Both files are written before the script starts to
  // listen, so they exist once the server is ready.
  int pid_from(const char* name) { return std::stoi(out.read(name)); }

  TempDir home, out, project;
  test::FakeToolDir tools;
  ScopedEnv home_env, out_env, path_env;
  std::uint16_t base = 0;
  std::pair<DevServerEventSender, DevServerEventReceiver> ch = queue_channel<DevServerEvent>();
  DevServerEventSender& tx = ch.first;
  DevServerEventReceiver& rx = ch.second;
  std::vector<DevServerEvent> events;
  Runtime rt{4};
  std::optional<DevServerHandle> handle;
};

TEST_F(DevServer, BecomesReadyOnItsPortReportsOutputAndStopsItsWholeGroup) {
  start();
  auto port = rt.block_on(handle->wait_until_ready(10000));
  ASSERT_TRUE(port) << port.error().full();
  EXPECT_EQ(*port, base);
  // Looks through everything collected so far, not just the event at hand, because the awaited
  // ones can come in different orders.
  auto has = [this](const DevServerEvent& e) { return std::find(events.begin(), events.end(), e) != events.end(); };
  // Standard output and standard error are two pipes: the warning may come before the
  // last line of output, so the wait is for both.
  collect([&](const DevServerEvent&) {
    return has(Log{"[dev] a warning", LogLevel::warn}) && has(Log{"[dev] ", LogLevel::info}) &&
           std::find_if(events.begin(), events.end(), is_ready) != events.end();
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), DevServerEvent(Log{"[dev] Allocated dev server port: " + std::to_string(base), LogLevel::info}));
  // The script listens on PORT but prints KIVO_DEV_PORT, so this line together with Ready shows
  // that both variables carry the allocated port.
  EXPECT_THAT(events, ::testing::Contains(DevServerEvent(Log{"[dev] listening on " + std::to_string(base), LogLevel::info})));
  // The script's empty line is not swallowed: it arrives as the bare prefix.
  EXPECT_THAT(events, ::testing::Contains(DevServerEvent(Log{"[dev] ", LogLevel::info})));
  EXPECT_THAT(events, ::testing::Contains(DevServerEvent(Log{"[dev] a warning", LogLevel::warn})));
  EXPECT_THAT(events, ::testing::Contains(DevServerEvent(Ready{base})));
  ASSERT_TRUE(handle->child_pid().has_value());

  // The helper is a 30-second sleep started by the Node process. It would outlive a stop that
  // ended only the direct child, which is why both ids are checked.
  int node = pid_from("node.pid"), helper = pid_from("helper.pid");
  rt.block_on(handle->stop());
  EXPECT_FALSE(rt.block_on(probe_local_port(base)));
  EXPECT_FALSE(process_alive(node));
  EXPECT_FALSE(process_alive(helper));
  // The pause gives a late exit event time to show up; a requested stop must not send one.
  std::this_thread::sleep_for(50ms);
  while (auto e = rx.try_recv()) EXPECT_FALSE(is_exited(*e));
  // Published once, the port stays the answer; a second stop returns at once.
  EXPECT_EQ(rt.block_on(handle->wait_until_ready(10)).value_or(0), base);
  rt.block_on(handle->stop());
}

TEST_F(DevServer, AnAnnouncedPortInColourIsTheReadyPort) {
  // Inside the free run of five, yet different from base, which is the port that gets allocated.
  // The script listens here alone, so the ready port must come from the printed line.
  std::uint16_t announced = static_cast<std::uint16_t>(base + 4);
  ScopedEnv mode("KIVO_TEST_MODE", "announce");
  ScopedEnv where("KIVO_TEST_ANNOUNCE", std::to_string(announced).c_str());
  start();
  // The colour codes are gone from the expected text, but the upper-case host name stays as
  // printed.
  DevServerEvent line = Log{"[dev]   Local:   http://LOCALHOST:" + std::to_string(announced) + "/", LogLevel::info};
  // The hint may reach the watcher before its line reaches the channel.
  collect([&](const DevServerEvent&) {
    return std::find(events.begin(), events.end(), line) != events.end() &&
           std::find_if(events.begin(), events.end(), is_ready) != events.end();
  });
  EXPECT_THAT(events, ::testing::Contains(line));
  EXPECT_THAT(events, ::testing::Contains(DevServerEvent(Ready{announced})));
  EXPECT_EQ(rt.block_on(handle->wait_until_ready(100)).value_or(0), announced);
}

TEST_F(DevServer, ExitBeforeReadyAndDeathBySignal) {
  {
    ScopedEnv mode("KIVO_TEST_MODE", "exit1");
    start();
    auto waited = rt.block_on(handle->wait_until_ready(10000));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().full(), "Dev server exited before becoming ready. Check the task output for details.");
    collect(is_exited);
    // The script's exit status 1 passes through the shell and arrives unchanged.
    EXPECT_EQ(events.back(), DevServerEvent(Exited{1}));
    EXPECT_THAT(events, ::testing::Not(::testing::Contains(::testing::Truly(is_ready))));
  }
  // The second half reuses the fixture, so the earlier events are cleared and the ended server is
  // dropped before another one starts.
  events.clear();
  handle.reset();
  {
    ScopedEnv mode("KIVO_TEST_MODE", "signal");
    // Without the shell in between, the package manager itself is what the signal ends.
    tools.add("npm", "exec node server.js\n");
    start();
    collect(is_exited);
    // A shell in between would report the same death as exit status 137, which is 128 plus signal
    // 9. With exec, node takes over npm's own process, so the signal is seen directly and there is
    // no exit code.
    EXPECT_EQ(events.back(), DevServerEvent(Exited{std::nullopt}));
  }
}

TEST_F(DevServer, TimeOutThenStopEndsTheWait) {
  ScopedEnv mode("KIVO_TEST_MODE", "silent");
  start();
  // The 1500 ms appear as 1s in the message because the limit is cut down to whole seconds.
  auto late = rt.block_on(handle->wait_until_ready(1500));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().full(), "Dev server did not become ready within 1s. Check the task output for details.");
  std::optional<Result<std::uint16_t>> waited;
  // Waits on a second thread with a limit of 30 seconds, so that the stop below is what ends the
  // wait. The result is read only after join, which keeps the two threads from touching it at
  // once.
  std::thread waiter([&] { waited.emplace(rt.block_on(handle->wait_until_ready(30000))); });
  // Gives the other thread time to enter its wait before the stop.
  std::this_thread::sleep_for(100ms);
  rt.block_on(handle->stop());
  waiter.join();
  ASSERT_TRUE(waited && !*waited);
  EXPECT_EQ(waited->error().full(), "Dev server exited before becoming ready. Check the task output for details.");
}

TEST_F(DevServer, DroppingTheHandleKillsTheChild) {
  start();
  ASSERT_TRUE(rt.block_on(handle->wait_until_ready(10000)));
  int node = pid_from("node.pid");
  // Node runs under the shell that replaced the fake npm, so the kill has to reach further than
  // the launched process. The check polls, since the process may take a moment to vanish.
  handle.reset();
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(node); }));
}

TEST_F(DevServer, RefusesProjectsWithoutADevScript) {
  // A blank, non-string or missing script, text that is not JSON and a document that is not an
  // object all give the same error, and so does a missing file further down.
  const char* documents[] = {
      R"({"scripts": {"dev": "   "}})", R"({"scripts": {"dev": 5}})", R"({"scripts": {}})", R"({"name": "x"})",
      "not json", "[]",
  };
  std::string expected = "No \"dev\" script found in " + project.path().string() + "/package.json.";
  for (const char* doc : documents) {
    SCOPED_TRACE(doc);
    project.write("package.json", doc);
    auto r = try_start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), expected);
  }
  fs::remove(project.path() / "package.json");
  auto missing = try_start();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), expected);
  // A successful start announces its port as the first event, so an empty channel shows that the
  // refusals came before that point.
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST_F(DevServer, APackageManagerThatCannotStartIsNamed) {
  // PATH with node alone: npm is "available" (it is never probed) but cannot be launched.
  TempDir only_node;
  // Looked up while the full PATH is still in force, to get the target for the link.
  auto node = process::find_in_path("node", std::string(std::getenv("PATH")));
  ASSERT_TRUE(node);
  fs::create_symlink(*node, only_node.path() / "node");
  ScopedEnv path("PATH", only_node.path().c_str());
  auto r = try_start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "Failed to launch npm run dev: No such file or directory");
}

TEST_F(DevServer, RealNpmRunsTheScriptAndStopLeavesNothingBehind) {
  // The real npm on PATH, through sh, down to the Node server.
  ScopedEnv path("PATH", std::getenv("PATH"));
  // With the fake removed from the first PATH entry, the lookup goes on to the real npm further
  // along.
  fs::remove(tools.bin() / "npm");
  start();
  auto port = rt.block_on(handle->wait_until_ready(20000));
  ASSERT_TRUE(port) << port.error().full();
  int node = pid_from("node.pid"), helper = pid_from("helper.pid");
  rt.block_on(handle->stop());
  EXPECT_FALSE(rt.block_on(probe_local_port(*port)));
  EXPECT_FALSE(process_alive(node));
  EXPECT_FALSE(process_alive(helper));
}

}  // namespace
}  // namespace kivo
