// The run command through the built binary: its refusals, the native engine's
// exit codes and signals, and the web mode served until Ctrl+C.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../ui/probe_session.hpp"
#include "service/platform.hpp"
#include "service/util/process.hpp"
#include "support/dev_server_peer.hpp"
#include "support/run_program.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

const std::string k_no_active = "error: No active engine version. Run \"kivo-devtool download\" first.\n";

// A project whose engine store names `version` as active.
void make_project(const TempDir& dir, const std::string& version = "1.2.0") {
  dir.write("index.json", "{}\n");
  dir.write(".kivo/engine/meta.json",
            "{\"active\": {\"version\": \"" + version + "\", \"channel\": \"stable\"}, \"downloads\": {}}\n");
}

// A native engine script that records its arguments and working directory,
// then does what `body` says.
fs::path make_engine(const TempDir& dir, const std::string& body, const std::string& version = "1.2.0") {
  fs::path exe = dir.write(".kivo/engine/" + version + "/" + std::string(k_host_platform) + "/kivo",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KIVO_TEST_OUT/args\"\npwd > \"$KIVO_TEST_OUT/cwd\"\n"
                           "echo $$ > \"$KIVO_TEST_OUT/pid\"\n" + body + "\n");
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

test::ProgramResult run_here(const TempDir& dir, std::vector<std::string> args, const TempDir& out) {
  test::ProgramOptions options;
  options.cwd = dir.path();
  options.env = {{"KIVO_TEST_OUT", out.path().string()}};
  return test::run_program(KIVO_DEVTOOL_BIN, args, options);
}

TEST(RunCommand, RefusesWithoutProjectActiveVersionOrEngineFiles) {
  TempDir out;
  {
    TempDir empty;
    auto r = run_here(empty, {"run"}, out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("Could not locate a Kivo project (no index.json found)."));
  }
  TempDir dir;
  dir.write("index.json", "{}\n");
  auto no_meta = run_here(dir, {"run", "--web"}, out);
  EXPECT_EQ(no_meta.exit_code, 1);
  EXPECT_EQ(no_meta.err, k_no_active);
  dir.write(".kivo/engine/meta.json", "{\"active\": null, \"downloads\": {}}\n");
  EXPECT_EQ(run_here(dir, {"run"}, out).err, k_no_active);

  make_project(dir);
  auto no_web = run_here(dir, {"run", "--web", "--native"}, out);
  EXPECT_EQ(no_web.exit_code, 1);
  EXPECT_EQ(no_web.err,
            "error: Web engine assets not found. Run \"kivo-devtool download\" to download web-universal platform.\n");
  auto no_exe = run_here(dir, {"run", "--native", "--port", "7000"}, out);
  EXPECT_EQ(no_exe.exit_code, 1);
  fs::path exe = dir.path() / ".kivo/engine/1.2.0" / std::string(k_host_platform) / "kivo";
  EXPECT_EQ(no_exe.err, "error: Engine binary not found at " + exe.string() +
                            "\nThe engine files may be corrupted. Run \"kivo-devtool download\" to re-download.\n");
}

TEST(RunCommand, NativeEnginePassesItsExitCodeOnAndASignalGivesOne) {
  TempDir dir, out;
  make_project(dir);
  dir.write("assets/a@2x.png", "x");
  fs::path exe = make_engine(dir, "exit 3");
  auto r = run_here(dir, {"run"}, out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(out.read("args"), "--entry\nhttp://localhost:6020/index.json\n");
  EXPECT_EQ(fs::canonical(trim_line(out.read("cwd"))), fs::canonical(dir.path()));
  EXPECT_THAT(r.err, HasSubstr("info: Starting native engine: " + exe.string() + "\ninfo: Working directory: " +
                               dir.path().string() + "\n"));
  // Findings of the asset check come before the engine starts.
  auto finding = r.err.find("a@2x.png");
  if (finding != std::string::npos) {
    EXPECT_LT(finding, r.err.find("Starting native engine"));
  }

  make_engine(dir, "kill -9 $$");
  EXPECT_EQ(run_here(dir, {"run", "--native"}, out).exit_code, 1);
}

// A started kivo-devtool whose standard error is read as it comes.
class Running {
 public:
  // `program` (when not the binary itself) is a shell command line that ends
  // by running the binary with the arguments ("$0" and "$@").
  Running(const TempDir& dir, std::vector<std::string> args, const TempDir& out, const std::string& shell = "") {
    process::Command command(KIVO_DEVTOOL_BIN, std::move(args));
    if (!shell.empty()) {
      command.args.insert(command.args.begin(), {"-c", shell, KIVO_DEVTOOL_BIN});
      command.program = "/bin/sh";
    }
    command.cwd = dir.path();
    command.err = process::Stdio::pipe;
    command.out = process::Stdio::null;
    command.group = process::Group::own;
    command.set_env("KIVO_TEST_OUT", out.path().string());
    auto child = process::Child::spawn(command);
    if (!child) throw std::runtime_error(child.error().full());
    m_child.emplace(std::move(*child));
    m_err = m_child->take_stderr();
  }
  // Read standard error until it holds `needle`; what was read so far.
  const std::string& wait_for(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) read_once(100);
    return m_text;
  }
  void signal(int sig) { ::kill(m_child->pid(), sig); }
  pid_t pid() const { return m_child->pid(); }
  int wait_exit() {
    while (read_once(100)) {
    }
    auto st = m_child->wait_blocking();
    return st && st->code ? *st->code : -1;
  }
  const std::string& text() const { return m_text; }

 private:
  bool read_once(int ms) {
    pollfd p{m_err.fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(m_err.fd(), buf, sizeof buf);
    if (n <= 0) return false;
    m_text.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<process::Child> m_child;
  process::Pipe m_err;
  std::string m_text;
};

TEST(RunCommand, NativeEngineIsKilledOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir, out;
    make_project(dir);
    // The engine starts a helper of its own that would keep running with it.
    make_engine(dir, "sleep 30 & echo $! > \"$KIVO_TEST_OUT/helper\"\nwait");
    Running run(dir, {"run"}, out);
    run.wait_for("Working directory");
    // The helper's pid is written whole once its line has ended.
    ASSERT_TRUE(test::wait_for([&] { return out.read("helper").ends_with("\n"); }));
    pid_t engine = std::stoi(out.read("pid"));
    pid_t helper = std::stoi(out.read("helper"));
    run.signal(sig);
    EXPECT_EQ(run.wait_exit(), 130);
    EXPECT_TRUE(test::wait_for([&] { return test::process_gone(engine) && test::process_gone(helper); }));
  }
}

TEST(RunCommand, WebServesUntilCtrlC) {
  TempDir dir, out;
  make_project(dir);
  dir.write(".kivo/engine/1.2.0/web-universal/index.html", "<p>web</p>");
  dir.write("game.json", "{}");
  Running run(dir, {"run", "--web", "--port", "0"}, out);
  const std::string& err = run.wait_for("Press Ctrl+C to stop.\n");
  auto at = err.find("success: Web engine server running at http://localhost:");
  ASSERT_NE(at, std::string::npos) << err;
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(err.substr(at + std::string_view("success: Web engine server running at http://localhost:").size())));
  std::string url = "http://localhost:" + std::to_string(port);
  fs::path engine = dir.path() / ".kivo/engine/1.2.0/web-universal";
  EXPECT_EQ(err, "info: " + url + "\nsuccess: Web engine server running at " + url +
                     "\ninfo: Serving files from:\ninfo:   1. " + engine.string() + " (engine)\ninfo:   2. " +
                     dir.path().string() + " (project)\ninfo: Press Ctrl+C to stop.\n");
  std::string reply = test::raw_exchange(port, "GET /game.json HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\n{}"));
  run.signal(SIGINT);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_THAT(run.text(), ::testing::EndsWith("info: Shutting down server...\n"));
}

// The port of a `run --web` from its success line; 0 when there is none.
std::uint16_t served_port(const std::string& err) {
  const std::string prefix = "success: Web engine server running at http://localhost:";
  auto at = err.find(prefix);
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(err.substr(at + prefix.size())));
}

TEST(RunCommand, WebRefusesTheDevPortAsItsOwn) {
  TempDir dir, out;
  make_project(dir);
  dir.write(".kivo/engine/1.2.0/web-universal/index.html", "<p>web</p>");
  auto r = run_here(dir, {"run", "--web", "--port", "6020"}, out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: Port 6020 is the dev server's port; the web server needs a port of its own.\n");
}

TEST(RunCommand, WebServesAgainOnceDescriptorsAreFreed) {
  TempDir dir, out;
  make_project(dir);
  dir.write(".kivo/engine/1.2.0/web-universal/index.html", "<p>web</p>");
  // Few descriptors: the idle connections below use them all up.
  Running run(dir, {"run", "--web", "--port", "0"}, out, "ulimit -n 200 && exec \"$0\" \"$@\"");
  std::uint16_t port = served_port(run.wait_for("Press Ctrl+C to stop.\n"));
  ASSERT_NE(port, 0) << run.text();
  auto descriptors = [&] { return test::descriptor_targets(run.pid()).size(); };
  const std::size_t listening = descriptors();
  // The paths the idle connections take below are each taken once while
  // descriptors are free: the sanitized build's type check needs a descriptor
  // the first time it meets a type, and reports a sound object as invalid
  // when there is none.
  EXPECT_THAT(test::raw_exchange(port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              ::testing::EndsWith("\r\n\r\n<p>web</p>"));
  {
    test::RawClient early(port);
    early.send("GET / HTTP/1.1\r\n");
  }
  // Both connections have ended on the server's side too.
  ASSERT_TRUE(test::wait_for([&] { return descriptors() <= listening; })) << descriptors() << " open";
  {
    std::vector<std::unique_ptr<test::RawClient>> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(std::make_unique<test::RawClient>(port));
      idle.back()->send("GET / HTTP/1.1\r\n");
    }
    // The server runs out while they are all open.
    ASSERT_TRUE(test::wait_for([&] { return descriptors() >= 200; })) << descriptors() << " open";
  }
  // The server has let go of the idle connections, as it did of the first two, and of
  // those it had no descriptor to accept: they wait in the listener's queue until it
  // has, and each takes one again while it is read to its end.
  ASSERT_TRUE(test::wait_for([&] { return test::pending_connections(port) == 0 && descriptors() <= listening; }))
      << descriptors() << " open, " << test::pending_connections(port) << " not accepted";
  std::string reply = test::raw_exchange(port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\n<p>web</p>"));
  run.signal(SIGINT);
  EXPECT_EQ(run.wait_exit(), 0) << run.text();
}

// `run` on a terminal of its own, as a user starts it from a shell.
test::ProbeSession run_on_terminal(const TempDir& dir, const TempDir& out) {
  test::ProbeOptions options;
  options.program = KIVO_DEVTOOL_BIN;
  options.cwd = dir.path().string();
  options.env = {{"KIVO_TEST_OUT", out.path().string()}};
  return test::ProbeSession({"run"}, options);
}

TEST(RunCommand, NativeEngineReadsTheTerminalAndCtrlCEndsItWith130) {
  {
    TempDir dir, out;
    make_project(dir);
    make_engine(dir, "printf 'name? ' >&2\nread line\necho \"got:$line\" > \"$KIVO_TEST_OUT/line\"\nexit 4");
    auto session = run_on_terminal(dir, out);
    ASSERT_TRUE(session.wait_for("name? ")) << session.terminal();
    session.send("hello\n");
    int status = session.wait();
    ASSERT_TRUE(WIFEXITED(status)) << session.terminal();
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(out.read("line"), "got:hello\n");
  }
  {
    TempDir dir, out;
    make_project(dir);
    // The engine's helper is in its group and must end with it.
    make_engine(dir, "sleep 30 & echo $! > \"$KIVO_TEST_OUT/helper\"\nprintf 'waiting ' >&2\nread line");
    auto session = run_on_terminal(dir, out);
    ASSERT_TRUE(session.wait_for("waiting ")) << session.terminal();
    pid_t engine = std::stoi(out.read("pid"));
    session.send("\x03");
    int status = session.wait();
    ASSERT_TRUE(WIFEXITED(status)) << session.terminal();
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(test::wait_for([&] { return ::kill(-engine, 0) != 0; }));
  }
}

// Not stopped, and its group is its terminal's foreground group.
bool runs_in_the_foreground(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, parent, group, session, terminal, the terminal's foreground group.
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
  fields >> state >> parent >> group >> session >> terminal >> foreground;
  return fields && state != "T" && group == foreground;
}

TEST(RunCommand, CtrlZSuspendsTheNativeEngineWithRunAndFgResumesBoth) {
  TempDir dir, out;
  make_project(dir);
  make_engine(dir, "printf 'name? ' >&2\nread line\necho \"got:$line\" > \"$KIVO_TEST_OUT/line\"\nexit 4");
  // A shell with job control, as on a terminal: it runs `run` as a job,
  // notes when it stops (and the engine's state meanwhile), then resumes it.
  test::ProbeOptions options;
  options.program = "/bin/bash";
  options.cwd = dir.path().string();
  options.env = {{"KIVO_TEST_OUT", out.path().string()}};
  const std::string script =
      "set -m; \"$0\" run; echo \"stopped:$?\" >&2; "
      "cut -d' ' -f3 < /proc/$(cat \"$KIVO_TEST_OUT/pid\")/stat > \"$KIVO_TEST_OUT/state\"; "
      "fg >/dev/null; echo \"status:$?\" >&2";
  test::ProbeSession session({"-c", script, KIVO_DEVTOOL_BIN}, options);
  ASSERT_TRUE(session.wait_for("name? ")) << session.terminal();
  // The user suspends the engine while it holds the terminal; the prompt can
  // reach the screen a moment before the terminal is handed to it.
  ASSERT_TRUE(test::wait_for([&] { return out.read("pid").ends_with("\n"); }));
  const pid_t engine = std::stoi(out.read("pid"));
  ASSERT_TRUE(test::wait_for([&] { return runs_in_the_foreground(engine); })) << session.terminal();
  std::size_t seen = session.raw_terminal().size();
  session.send("\x1a");
  ASSERT_TRUE(session.wait_for("stopped:148", seen)) << session.terminal();
  seen = session.raw_terminal().size();
  ASSERT_TRUE(test::wait_for([&] { return out.read("state").ends_with("\n"); }));
  EXPECT_EQ(trim_line(out.read("state")), "T");
  // Resumed in the foreground, the engine has the terminal again.
  ASSERT_TRUE(test::wait_for([&] { return runs_in_the_foreground(engine); })) << session.terminal();
  session.send("hello\n");
  ASSERT_TRUE(session.wait_for("status:4", seen)) << session.terminal();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(out.read("line"), "got:hello\n");
}

}  // namespace
}  // namespace kivo
