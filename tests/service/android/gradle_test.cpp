/*
 * These tests run the Gradle build step on a template tree whose gradlew is a fake steered by
 * FAKE_GRADLE_ variables. The fake writes its arguments, folder and signing variables to a record
 * file, and its output comes back as log events through the fixture's channel. Each test compares
 * these with the returned package path or error. Environment variables belong to the whole
 * process, so they are set through ScopedEnv objects that end with the test.
 */
#include "service/android/gradle.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "service/util/join_handle.hpp"
#include "support/android_fixture.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using test::ScopedEnv;
using test::TempDir;

// The order of the members matters, since C++ initialises them as declared: work and record need
// dir, ctx needs channel, and record_env needs record. They are destroyed in reverse, so the
// folder goes last.
struct GradleFixture {
  TempDir dir;
  fs::path work = dir.path() / "work";
  fs::path record = dir.path() / "record.txt";
  std::pair<EventSender, EventReceiver> channel = event_channel();
  TaskContext ctx{channel.first};
  ScopedEnv record_env{"FAKE_GRADLE_RECORD", record.c_str()};
  // A null value is used for switches that should be off, so that settings around the test run do
  // not steer the fake.
  ScopedEnv exit_env{"FAKE_GRADLE_EXIT", nullptr};
  ScopedEnv artifact_env{"FAKE_GRADLE_NO_ARTIFACT", nullptr};
  ScopedEnv hang_env{"FAKE_GRADLE_HANG", nullptr};
  ScopedEnv inherited_env{"KIVO_STORE_PASSWORD", nullptr};

  GradleFixture() { test::write_android_template_tree(work); }

  Result<fs::path> run(std::string format, std::optional<ReleaseSigning> signing = std::nullopt) {
    // This failure remains if the coroutine never assigns a result, which then shows up as a
    // failed test with a clear message.
    Result<fs::path> out = fail("not run");
    // The lambda is a temporary and the coroutine reaches its captures through it, so the
    // coroutine has to finish before this statement ends.
    test::run_async(
        [&]() -> asio::awaitable<void> { out = co_await run_gradle_build(work, format, signing, ctx.clone()); }());
    return out;
  }
  // Draining takes the events out of the channel, so a test that looks for several lines must keep
  // the returned list.
  std::vector<std::string> logs() {
    auto events = test::drain(channel.second);
    return test::log_lines(events);
  }
  // Empty text means the fake wrote no record, which is how a test sees that it never ran.
  std::string recorded() const { return fs::exists(record) ? dir.read(record) : std::string(); }
};

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(GradleRunner, DebugApkRunsTheWrapperWithoutSigningVariables) {
  GradleFixture f;
  // Without this precondition, the check for mode 0755 further down would prove nothing.
  ASSERT_EQ(fs::status(f.work / "gradlew").permissions() & fs::perms::owner_exec, fs::perms::none);
  auto package = f.run("debug-apk");
  ASSERT_TRUE(package) << package.error().full();
  EXPECT_EQ(*package, f.work / "app/build/outputs/apk/debug/app-debug.apk");
  // Nothing stands between the folder and the closing "--", so no signing variable reached the
  // wrapper.
  EXPECT_EQ(f.recorded(), "args: --no-daemon :app:assembleDebug\ncwd: " + f.work.string() + "\n--\n");
  EXPECT_EQ(fs::status(f.work / "gradlew").permissions(), static_cast<fs::perms>(0755));
  auto lines = f.logs();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "info: Running Gradle :app:assembleDebug...");
  EXPECT_TRUE(has_line(lines, "info: Starting a Gradle build"));
  EXPECT_TRUE(has_line(lines, "info: caf\xEF\xBF\xBD in Latin-1"));  // shown replaced, and the log goes on
  EXPECT_TRUE(has_line(lines, "info: BUILD FINISHED"));
  EXPECT_TRUE(has_line(lines, "warn: warning: deprecated API"));  // CR LF ends the line, CR not logged
  EXPECT_TRUE(has_line(lines, "warn: second warning"));
}

// A wrapper that is a hard link to a file elsewhere gets a copy of its own
// before its mode changes; a work folder whose name is not UTF-8 still runs.
TEST(GradleRunner, HardLinkedWrapperAndAFolderNameThatIsNotUtf8) {
  GradleFixture f;
  const fs::path outside = f.dir.path() / "shared-gradlew";
  // The wrapper is moved out and later linked back in, so both names share one file and a mode
  // change through either would reach both.
  fs::rename(f.work / "gradlew", outside);
  fs::permissions(outside, static_cast<fs::perms>(0644));
  // The byte 0xff never occurs in valid UTF-8. f.work must follow the rename because run() and the
  // expected paths use it.
  const fs::path odd = f.dir.path() / "work-\xff";
  fs::rename(f.work, odd);
  f.work = odd;
  ASSERT_EQ(::link(outside.c_str(), (f.work / "gradlew").c_str()), 0);
  auto package = f.run("debug-apk");
  ASSERT_TRUE(package) << package.error().full();
  EXPECT_EQ(f.recorded(), "args: --no-daemon :app:assembleDebug\ncwd: " + f.work.string() + "\n--\n");
  EXPECT_EQ(fs::status(outside).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(f.work / "gradlew").permissions(), static_cast<fs::perms>(0755));
  // A count of 1 shows the link was broken up: gradlew is now a separate file with the same
  // content.
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  EXPECT_EQ(f.dir.read(f.work / "gradlew"), f.dir.read(outside));
}

TEST(GradleRunner, ReleaseFormatsSetTheFourSigningVariables) {
  struct Case {
    const char* format;
    const char* task;
    const char* package;
  };
  const Case cases[] = {
      {"release-aab", ":app:bundleRelease", "app/build/outputs/bundle/release/app-release.aab"},
      {"release-apk", ":app:assembleRelease", "app/build/outputs/apk/release/app-release.apk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    GradleFixture f;
    // The space and the quote would be mangled if the value passed through a shell unquoted. The
    // one password serves both key and store.
    ReleaseSigning signing{f.dir.path() / "keys/release.jks", "upload", "pa ss'word"};
    auto package = f.run(c.format, signing);
    ASSERT_TRUE(package) << package.error().full();
    EXPECT_EQ(*package, f.work / c.package);
    EXPECT_EQ(f.recorded(),
              std::string("args: --no-daemon ") + c.task + "\ncwd: " + f.work.string() +
                  "\nKIVO_KEYSTORE_PATH=" + (f.dir.path() / "keys/release.jks").string() +
                  "\nKIVO_KEY_ALIAS=upload\nKIVO_KEY_PASSWORD=pa ss'word\nKIVO_STORE_PASSWORD=pa ss'word\n--\n");
    for (const auto& line : f.logs()) EXPECT_EQ(line.find("pa ss'word"), std::string::npos) << line;
  }
}

TEST(GradleRunner, ExitFailuresAndMissingPackage) {
  struct Case {
    const char* exit;
    const char* no_artifact;
    const char* message;  // the package path follows when it ends in ": "
  };
  // Code 3 is passed on as it is, and death by a signal is reported as 1. With exit code 0 the
  // package must still exist, otherwise success is not believed.
  const Case cases[] = {
      {"3", nullptr, "Gradle build exited with code 3"},
      {"signal", nullptr, "Gradle build exited with code 1"},
      {"0", "1", "Gradle reported success but artifact was not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    GradleFixture f;
    // These set the same variables as the fixture's own members. Being declared after f, they take
    // effect later and end earlier.
    ScopedEnv exit_code("FAKE_GRADLE_EXIT", c.exit);
    ScopedEnv artifact("FAKE_GRADLE_NO_ARTIFACT", c.no_artifact);
    auto package = f.run("debug-apk");
    ASSERT_FALSE(package);
    std::string expected = c.message;
    if (expected.ends_with(": ")) expected += (f.work / "app/build/outputs/apk/debug/app-debug.apk").string();
    EXPECT_EQ(package.error().full(), expected);
    // Every line was forwarded before the result, standard error at warn.
    auto lines = f.logs();
    EXPECT_TRUE(has_line(lines, "warn: warning: deprecated API"));
    EXPECT_TRUE(has_line(lines, "warn: second warning"));
  }
}

TEST(GradleRunner, RefusesBeforeStarting) {
  GradleFixture f;
  auto unsupported = f.run("android-project");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().full(), "Unsupported Gradle format: android-project");

  fs::remove(f.work / "gradlew");
  // A folder now bears the wrapper's name, so a check for mere existence would not be enough.
  fs::create_directories(f.work / "gradlew");
  auto missing = f.run("debug-apk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Gradle wrapper not found: " + (f.work / "gradlew").string());

  // A new fixture is needed, as the first has no usable wrapper left.
  GradleFixture g;
  g.ctx.cancel.cancel();
  auto cancelled = g.run("debug-apk");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().full(), "Operation cancelled.");
  EXPECT_EQ(g.recorded(), "");
  EXPECT_TRUE(g.logs().empty());
}

TEST(GradleRunner, CancellationKillsTheWrapperAndItsChildren) {
  GradleFixture f;
  const fs::path pids = f.dir.path() / "pids";
  ScopedEnv hang("FAKE_GRADLE_HANG", pids.c_str());
  Result<fs::path> out = fail("not run");
  test::run_async([&]() -> asio::awaitable<void> {
    // The context and path are taken by value, so they are stored in the coroutine and do not
    // depend on the lambda.
    auto canceller = [](TaskContext ctx, fs::path pids) -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // Waiting for the pids file makes sure a running build is cancelled. Cancelling earlier
      // could give "Operation cancelled." instead. The timer leaves the executor free to run the
      // build meanwhile.
      while (!fs::exists(pids)) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::use_awaitable);
      }
      ctx.cancel.cancel();
    };
    auto cancelling = canceller(f.ctx.clone(), pids);
    auto handle = co_await start_task(std::move(cancelling));
    out = co_await run_gradle_build(f.work, "debug-apk", std::nullopt, f.ctx.clone());
    co_await handle.join();
  }());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full(), "Gradle build cancelled.");
  int shell = 0, sleeper = 0;
  std::ifstream(pids) >> shell >> sleeper;
  // If the file held fewer than two numbers, sleeper would still be 0, and the check below would
  // look at a process that is not the child.
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(shell) && test::process_gone(sleeper); }));
}

}  // namespace
}  // namespace kivo
