/*
 * Starts real processes, mostly short shell scripts, and checks how they end, what they print and
 * what is left of them. A Command goes to Child::spawn, or to run_and_wait and run_captured, which
 * also collect the end of the process. In the coroutine tests take_stdout gives the pipe,
 * read_lines hands it over line by line, and wait gives the exit status. Where a child could fill
 * the pipe or leave it open behind it, the reader starts as its own task before the wait.
 */
#include "service/util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/task.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo::process {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using test::TempDir;

// An ended child keeps its stat entry until it is reaped, so true means that the process was
// collected, not merely that it was killed.
bool is_gone(int pid) { return !std::ifstream("/proc/" + std::to_string(pid) + "/stat"); }

Command sh(std::string script) { return Command("sh", {"-c", std::move(script)}); }

TEST(Process, ExitStatusTellsCodeFromSignal) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
    int reported;
  } cases[] = {
      {"exit 0", 0, std::nullopt, 0},
      {"exit 3", 3, std::nullopt, 3},
      {"kill -9 $$", std::nullopt, SIGKILL, 1},
      {"kill -TERM $$", std::nullopt, SIGTERM, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto st = run_and_wait(sh(c.script));
    ASSERT_TRUE(st) << st.error().full();
    EXPECT_EQ(st->code, c.code);
    EXPECT_EQ(st->signal, c.signal);
    EXPECT_EQ(st->code_or_one(), c.reported);
    // c.code is tested for presence, not for its value: for "exit 0" it holds 0 and still counts
    // as true.
    EXPECT_EQ(st->success(), c.reported == 0 && c.code);
  }
}

TEST(Process, MissingProgramIsTheSystemError) {
  auto r = Child::spawn(Command("kivo-no-such-program-anywhere"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "No such file or directory");
  TempDir dir;
  auto cwd = sh("true");
  cwd.cwd = dir.path() / "missing";
  EXPECT_FALSE(run_and_wait(cwd));
}

// A child is set to end with the process that started it (the command tests
// kill kivo-devtool to show that), yet not with the thread that started it:
// threads of the blocking pool come and go.
TEST(Process, AChildDiesWithItsParentProcessButNotWithItsThread) {
  using namespace std::chrono_literals;
  // Unlike is_gone, this also takes an unreaped child (state Z) as gone. The name in parentheses
  // may itself hold a parenthesis, so the last one counts: in "123 (sleep) S" it stands at index
  // 10 and the state at 12.
  auto gone = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z');
  };
  auto wait_until = [](const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !done() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(5ms);
    return done();
  };
  std::optional<Child> child;
  // join() returns after the starting thread has ended, which is what the check below needs. A
  // failed ASSERT in here leaves just the lambda, hence the second check on child.
  std::thread([&] {
    auto spawned = Child::spawn(Command("/bin/sleep", {"30"}));
    ASSERT_TRUE(spawned) << spawned.error().full();
    child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(50ms);  // a child killed with its thread would be gone by now
  EXPECT_FALSE(gone(child->pid()));
  child.reset();
}

TEST(Process, LookupUsesTheChildsPathAndEnvironment) {
  TempDir dir;
  auto tool = dir.write("bin/kivo-fake-tool", "#!/bin/sh\necho \"$1 $KIVO_VALUE $(pwd)\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  dir.write("bin/not-executable", "#!/bin/sh\n");
  fs::create_directories(dir.path() / "work");

  Command cmd("kivo-fake-tool", {"hello"});
  // The search must get past a missing directory and an empty element before it reaches bin. The
  // script runs with this PATH too, which works because echo and pwd are built into the shell.
  cmd.set_env("PATH", "/nonexistent::" + (dir.path() / "bin").string());
  cmd.set_env("KIVO_VALUE", "first").set_env("KIVO_VALUE", "second");
  cmd.cwd = dir.path() / "work";
  auto out = run_captured(cmd);
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(out->out, "hello second " + fs::canonical(dir.path() / "work").string() + "\n");
  EXPECT_TRUE(out->status.success());

  EXPECT_FALSE(find_in_path("not-executable", (dir.path() / "bin").string()));
  EXPECT_FALSE(find_in_path("kivo-fake-tool", std::nullopt));
  {
    // The trailing colon leaves an empty last element, which means the current directory, so the
    // match is relative and needs bin as the working directory.
    test::ScopedCwd in(dir.path() / "bin");
    EXPECT_EQ(find_in_path("kivo-fake-tool", std::string("/nonexistent:")), fs::path("./kivo-fake-tool"));
  }
}

// What the parent holds without close-on-exec, a listening socket as Asio
// makes it and a plain file, stays out of the child, whatever its streams are:
// a child that outlives us must not keep our port bound.
TEST(Process, AChildGetsOnlyItsThreeStandardStreams) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  // A socket already marked close-on-exec would vanish from the child by itself, and the test
  // would prove nothing.
  ASSERT_EQ(::fcntl(listener.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 3);
  TempDir dir;
  struct Case {
    const char* name;
    Stdio in;
    bool cwd;
  } cases[] = {{"input empty", Stdio::null, false}, {"input inherited", Stdio::inherit, false},
               {"in another directory", Stdio::null, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell's own descriptors, listed by a child of it (ls's own listing
    // would show the folder it reads).
    auto cmd = sh("ls /proc/$$/fd; true");
    cmd.in = c.in;
    if (c.cwd) cmd.cwd = dir.path();
    auto out = run_captured(cmd);
    ASSERT_TRUE(out) << out.error().full();
    // A leaked descriptor would add a line. The `true` that ends the script keeps the shell from
    // replacing itself with ls, after which $$ would name ls and its extra descriptor.
    EXPECT_EQ(out->out, "0\n1\n2\n") << out->err;
  }
  ::close(plain);
}

TEST(Process, CapturesBothStreamsBeyondThePipeBuffer) {
  // Both streams exceed the 64 KiB that a Linux pipe holds by default, and the shell keeps both
  // open to its end. Reading either one to its end first would leave the child blocked on the
  // other.
  auto out = run_captured(sh("head -c 300000 /dev/zero | tr '\\0' a; echo; head -c 200000 /dev/zero | tr '\\0' b >&2"));
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(out->out.size(), 300001u);
  EXPECT_EQ(out->err.size(), 200000u);
}

TEST(Process, ReaderKeepsDrainingAfterAnUndecodableLine) {
  TempDir dir;
  // After the bad line the child writes far more than a pipe holds; it can
  // only finish when the reader goes on draining.
  auto script =
      "printf 'one\\r\\ntwo\\n'; printf 'bad \\377 line\\nthree\\n'; head -c 500000 /dev/zero; echo done > " +
      (dir.path() / "finished").string();
  std::vector<std::string> lines;
  // Carries the status out of the coroutine: ASSERT_ macros hold a plain return, which a coroutine
  // cannot contain.
  std::optional<ExitStatus> status;
  test::run_async([&]() -> asio::awaitable<void> {
    auto cmd = sh(script);
    cmd.out = Stdio::pipe;
    auto child = Child::spawn(cmd);
    EXPECT_TRUE(child);
    std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
    auto read = read_lines(child->take_stdout(), std::move(on_line));
    // Must run before the wait, or the child would block on a full pipe and wait() would not
    // return. The join afterwards makes sure that `lines` is complete before it is compared.
    auto reader = co_await start_task(std::move(read));
    auto st = co_await child->wait();
    co_await reader.join();
    if (st) status = *st;
  }());
  // \377 is the byte 0xFF, which UTF-8 never uses. Delivery stops at that line, so the valid
  // "three" after it is drained but not handed over.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(fs::exists(dir.path() / "finished"));
}

TEST(Process, LastLineWithoutLineFeedCounts) {
  std::vector<std::string> lines;
  test::run_async([&]() -> asio::awaitable<void> {
    auto cmd = sh("printf 'a\\n\\nb'");
    cmd.out = Stdio::pipe;
    auto child = Child::spawn(cmd);
    std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
    Pipe out = child->take_stdout();
    // The pipe ends when the shell exits, so reading can finish before the wait. The unfinished
    // "b" is handed over at that end.
    co_await read_lines(std::move(out), std::move(on_line));
    auto st = co_await child->wait();
    EXPECT_TRUE(st && st->success());
  }());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
}

// The lines `script` prints on standard output, read with `invalid`.
std::vector<std::string> lines_of_child(const std::string& script, InvalidLines invalid) {
  std::vector<std::string> lines;
  test::run_async([&]() -> asio::awaitable<void> {
    auto cmd = sh(script);
    cmd.out = Stdio::pipe;
    auto child = Child::spawn(cmd);
    EXPECT_TRUE(child);
    std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
    co_await read_lines(child->take_stdout(), std::move(on_line), invalid);
    (void)co_await child->wait();
  }());
  return lines;
}

TEST(Process, ReplacedUndecodableLinesAndTheLinesAfterThem) {
  // The lone 0xFF and the cut-off sequence 0xC3 each become one U+FFFD, and the line feed after
  // 0xC3 still ends the line. The expected literal is split before "bad" because its letters are
  // hex digits and would be read into the escape.
  EXPECT_EQ(lines_of_child("printf 'one\\n\\377bad \\303\\n\\nafter\\r\\nlast'", InvalidLines::replace),
            (std::vector<std::string>{"one", "\xEF\xBF\xBD" "bad \xEF\xBF\xBD", "", "after", "last"}));
}

TEST(Process, OverlongLinesArePassedOnInPiecesThatEachDecode) {
  // Three-byte characters, so that a cut at a fixed size would split one; a short line after.
  const std::size_t chars = k_max_line_bytes + 1000;
  // yes prints one character a line and tr joins them into one line of 3 * k_max_line_bytes + 3000
  // bytes.
  auto lines = lines_of_child("yes '\xE2\x82\xAC' | head -n " + std::to_string(chars) +
                                  " | tr -d '\\n'; printf '\\r\\nshort\\n'",
                              InvalidLines::stop);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "short");
  std::string joined;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), k_max_line_bytes + 8192);
    // Each piece starts where the one before ended, so with sizes that are multiples of three no
    // cut falls inside a character.
    EXPECT_TRUE(lines[i].size() % 3 == 0) << "piece " << i << " holds a cut character";
    joined += lines[i];
  }
  std::string expected;
  for (std::size_t i = 0; i < chars; ++i) expected += "\xE2\x82\xAC";
  EXPECT_TRUE(joined == expected) << joined.size() << " bytes instead of " << expected.size();
}

TEST(Process, WaitThatKillsTheGroupEndsWhatTheChildLeftBehind) {
  TempDir dir;
  const auto pidfile = dir.path() / "background";
  std::optional<Result<ExitStatus>> status;
  std::vector<std::string> lines;
  test::run_async([&]() -> asio::awaitable<void> {
    auto cmd = sh("sleep 120 & echo $! > " + pidfile.string() + "; echo done; exit 3");
    cmd.out = Stdio::pipe;
    auto child = Child::spawn(cmd);
    std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
    auto read = read_lines(child->take_stdout(), std::move(on_line));
    auto reader = co_await start_task(std::move(read));
    // The shell exits with 3 at once, but the sleep has inherited its standard output. A plain
    // wait would leave the reader on an open pipe for up to 120 seconds.
    status = co_await child->wait(Child::AtExit::kill_group);
    co_await reader.join();  // the pipe ends with the background job
  }());
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((**status).code, 3);
  EXPECT_EQ(lines, std::vector<std::string>{"done"});
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(std::stoi(dir.read(pidfile))); }));
}

TEST(Process, JoinGivesWayToARaceItLoses) {
  test::run_async([]() -> asio::awaitable<void> {
    CancelToken token;
    asio::steady_timer long_wait(co_await asio::this_coro::executor, std::chrono::hours(1));
    auto waiting = [&]() -> asio::awaitable<void> {
      // as_tuple turns the cancelled timer's error into a value, so the task ends normally when
      // long_wait is cancelled below.
      co_await long_wait.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    auto task = waiting();
    auto handle = co_await start_task(std::move(task));
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto canceller = [&]() -> asio::awaitable<void> {
      co_await soon.async_wait(asio::use_awaitable);
      token.cancel();
    };
    auto cancelling = canceller();
    auto cancel_task = co_await start_task(std::move(cancelling));
    // The operator cancels the losing side but completes only when both sides have ended. So
    // join() must itself react to cancellation, or the race would last as long as the one-hour
    // timer, and it must give up the joining without ending the task.
    auto race = handle.join() || token.wait_until_cancelled();
    auto won = co_await std::move(race);
    EXPECT_EQ(won.index(), 1u);
    co_await cancel_task.join();
    // The task ran on, and a join afterwards still sees its end.
    long_wait.cancel();
    co_await handle.join();
  }());
}

TEST(Process, KillReachesTheWholeGroup) {
  TempDir dir;
  auto pidfile = dir.path() / "grandchild";
  auto child = Child::spawn(sh("sleep 60 & echo $! > " + pidfile.string() + "; wait"));
  ASSERT_TRUE(child);
  // The shell creates the file before echo fills it, so the test waits for content, not for
  // existence.
  ASSERT_TRUE(test::wait_for([&] { return !dir.read(pidfile).empty(); }));
  int grandchild = std::stoi(dir.read(pidfile));
  child->kill();
  auto st = child->wait_blocking();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(grandchild); }));
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  int pid;
  {
    auto child = Child::spawn(Command("sleep", {"60"}));
    ASSERT_TRUE(child);
    // Copied out because the Child ends with this scope. Its destructor must both kill and reap,
    // or is_gone would stay false.
    pid = child->pid();
  }
  EXPECT_TRUE(test::wait_for([&] { return is_gone(pid); }));
}

TEST(Process, DetachedChildIsReapedWhenItEnds) {
  auto child = Child::spawn(Command("sleep", {"0.1"}));
  ASSERT_TRUE(child);
  int pid = child->pid();
  // The Child object outlives the check below, so the reaping cannot come from its destructor.
  child->detach();
  EXPECT_TRUE(test::wait_for([&] { return is_gone(pid); }));
}

TEST(Process, WaitRacesCancellationEitherWay) {
  // The child ends first: the race returns without the token ever firing.
  test::run_async([]() -> asio::awaitable<void> {
    CancelToken token;
    auto child = Child::spawn(sh("exit 4"));
    auto race = child->wait() || token.wait_until_cancelled();
    auto won = co_await std::move(race);
    EXPECT_EQ(won.index(), 0u);
    auto& st = std::get<0>(won);
    EXPECT_TRUE(st && st->code == 4);
  }());
  // Cancellation comes first: the wait gives way and the child is killed.
  test::run_async([]() -> asio::awaitable<void> {
    CancelToken token;
    auto child = Child::spawn(Command("sleep", {"60"}));
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    auto canceller = [&]() -> asio::awaitable<void> {
      co_await timer.async_wait(asio::use_awaitable);
      token.cancel();
    };
    auto cancelling = canceller();
    auto cancel_task = co_await start_task(std::move(cancelling));
    auto race = child->wait() || token.wait_until_cancelled();
    auto won = co_await std::move(race);
    EXPECT_EQ(won.index(), 1u);
    child->kill();
    // The wait that lost the race must not have used up the exit status: a second wait on the same
    // Child still collects it.
    auto st = co_await child->wait();
    EXPECT_TRUE(st && st->signal == SIGKILL);
    // The canceller refers to timer and token, so it must end before they go out of scope.
    co_await cancel_task.join();
  }());
}

}  // namespace
}  // namespace kivo::process
