/*
 * Checks how a project's package manager is detected, made available and run, with shell scripts
 * acting as yarn, pnpm, npm and corepack. Detection reads package.json and then the lock files;
 * making a manager available means asking for its version, trying Corepack and falling back to
 * npm. A run forwards the child's output as log events and turns its exit or a cancellation into a
 * Status. FakeTools narrows PATH to its own folder, and PackageManagerRun adds a project and a
 * managed Node.js whose bin folder holds the managers. Several tests start real background
 * processes and follow them by pid.
 */
#include "service/node/package_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/process.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_managed_node;
using test::write_script;

using Lines = std::vector<std::string>;

TEST(PackageManagerDetection, PackageJsonThenLockFiles) {
  // A known name in package.json wins over the lock files, so npm is chosen even with both locks
  // present. An unknown name, a number or JSON that does not parse counts as no answer, and the
  // lock files decide: yarn.lock first, then pnpm-lock.yaml, then npm. The unclosed object names
  // pnpm but still gives yarn, because of its yarn.lock.
  struct Case {
    const char* name;
    std::optional<std::string> package_json;
    bool yarn_lock;
    bool pnpm_lock;
    PackageManager expected;
  } cases[] = {
      {"pnpm with version beats yarn.lock", R"({"packageManager": "pnpm@9.1.0"})", true, false, PackageManager::pnpm},
      {"yarn", R"({"packageManager": "yarn@4.0.0"})", false, true, PackageManager::yarn},
      {"npm", R"({"packageManager": "npm@10.0.0"})", true, true, PackageManager::npm},
      {"other manager", R"({"packageManager": "bun@1.0.0"})", false, true, PackageManager::pnpm},
      {"number", R"({"packageManager": 3})", true, false, PackageManager::yarn},
      {"invalid json", R"({"packageManager": "pnpm@9")", true, false, PackageManager::yarn},
      {"not an object", R"(["pnpm"])", false, false, PackageManager::npm},
      {"both locks", std::nullopt, true, true, PackageManager::yarn},
      {"pnpm lock", std::nullopt, false, true, PackageManager::pnpm},
      {"nothing", std::nullopt, false, false, PackageManager::npm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so no lock file carries over to the next.
    TempDir dir;
    if (c.package_json) dir.write("package.json", *c.package_json);
    if (c.yarn_lock) dir.write("yarn.lock", "");
    if (c.pnpm_lock) dir.write("pnpm-lock.yaml", "");
    EXPECT_EQ(detect_package_manager(dir.path()), c.expected);
  }
  TempDir dir;
  fs::create_directories(dir.path() / "yarn.lock");  // a folder is no lock file
  EXPECT_EQ(detect_package_manager(dir.path()), PackageManager::npm);
}

// A PATH of fake tools only, for the process and its children.
class FakeTools : public ::testing::Test {
 protected:
  TempDir home;
  TempDir tools;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // PATH is set before the constructor body creates the folder, which works because PATH is just
  // text. The pointer comes from a temporary path, so it is valid only while ScopedEnv is being
  // constructed.
  ScopedEnv path_env{"PATH", (tools.path() / "bin").c_str()};

  FakeTools() {
    fs::create_directories(tools.path() / "bin");
    // The scripts' own helpers, without the machine's real npm or corepack.
    for (const char* name : {"sleep", "head", "dirname", "chmod", "touch"}) {
      // The search path is given explicitly because the process's own PATH already names the fake
      // folder. A helper the machine lacks is left out.
      auto found = process::find_in_path(name, std::string("/usr/bin:/bin"));
      if (found) fs::create_symlink(*found, tools.path() / "bin" / name);
    }
  }
  fs::path tool(std::string_view name, std::string_view body) const {
    return write_script(tools.path() / "bin" / fs::path(std::string(name)), body);
  }
  std::string bin() const { return (tools.path() / "bin").string(); }
};

TEST_F(FakeTools, RespondsOnlyWithStatusZero) {
  tool("yarn", "exit 0");
  tool("pnpm", "exit 1");
  EXPECT_TRUE(package_manager_responds(PackageManager::yarn, std::nullopt));
  EXPECT_FALSE(package_manager_responds(PackageManager::pnpm, std::nullopt));
  // There is no npm script at all: a command that cannot be started counts as not responding, just
  // like one that exits with 1.
  EXPECT_FALSE(package_manager_responds(PackageManager::npm, std::nullopt));
  EXPECT_EQ(list_working_package_managers(std::nullopt), std::vector<PackageManager>{PackageManager::yarn});
  // The given PATH is where the name is looked up.
  TempDir other;
  // Exits with 0 only when asked for --version, so the test also fixes the argument of the
  // question.
  write_script(other.path() / "npm", "[ \"$1\" = --version ] || exit 9");
  // The working yarn on the process's PATH is missing from the result, so the given PATH replaces
  // that one and does not add to it.
  EXPECT_EQ(list_working_package_managers(other.path().string()), std::vector<PackageManager>{PackageManager::npm});
}

TEST_F(FakeTools, MissingManagerWithoutCorepackFallsBackToNpm) {
  TaskContext ctx;
  auto [tx, rx] = event_channel();
  ctx.events = tx;
  // With no corepack to be found either, the warning is the whole log and no attempt to enable is
  // announced.
  EXPECT_EQ(ensure_package_manager_available(PackageManager::yarn, "node", std::nullopt, ctx), PackageManager::npm);
  EXPECT_EQ(test::log_lines(test::drain(rx)), (Lines{"warn: yarn was not found in PATH; falling back to npm."}));
  // npm is taken untested.
  EXPECT_EQ(ensure_package_manager_available(PackageManager::npm, "node", std::nullopt, ctx), PackageManager::npm);
  EXPECT_TRUE(test::drain(rx).empty());
}

TEST_F(FakeTools, CorepackBesideTheManagedNodeEnablesTheManager) {
  auto node = write_managed_node(home.path(), "v22.11.0", "v22.11.0");
  auto node_bin = node.parent_path();
  // Enabling puts a pnpm next to corepack, the way Corepack's shims appear.
  write_script(node_bin / "corepack",
               "echo \"$@|$PATH\" > \"" + (home.path() / "corepack-call").string() + "\"\n"
               "printf '#!/bin/sh\\nexit 0\\n' > \"$(dirname \"$0\")/pnpm\"; chmod +x \"$(dirname \"$0\")/pnpm\"");
  // The managed folder comes first, so the pnpm that corepack writes there is found on the second
  // look. The fake tools folder supplies the dirname and chmod the script calls.
  std::string path_value = node_bin.string() + ":" + bin();
  TaskContext ctx;
  auto [tx, rx] = event_channel();
  ctx.events = tx;
  EXPECT_EQ(ensure_package_manager_available(PackageManager::pnpm, node, path_value, ctx), PackageManager::pnpm);
  EXPECT_EQ(test::log_lines(test::drain(rx)),
            (Lines{"info: pnpm not found; enabling via Corepack...", "success: Enabled pnpm via Corepack."}));
  // Corepack must get "enable" as its sole argument and run with the given PATH, not the
  // process's.
  EXPECT_EQ(home.read("corepack-call"), "enable|" + path_value + "\n");
}

TEST_F(FakeTools, FailingCorepackFallsBackToNpm) {
  // In the second case corepack reports success but creates no yarn. The manager is therefore
  // asked again after enabling, and corepack's exit status alone is not enough.
  struct Case {
    const char* name;
    const char* corepack;
  } cases[] = {
      {"corepack fails", "exit 1"},
      {"manager still missing", "exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Found through the process's PATH, since the bare "node" names no folder.
    tool("corepack", c.corepack);
    TaskContext ctx;
    auto [tx, rx] = event_channel();
    ctx.events = tx;
    EXPECT_EQ(ensure_package_manager_available(PackageManager::yarn, "node", std::nullopt, ctx), PackageManager::npm);
    EXPECT_EQ(test::log_lines(test::drain(rx)), (Lines{"info: yarn not found; enabling via Corepack...",
                                                       "warn: yarn was not found in PATH; falling back to npm."}));
  }
}

// Runs the package manager of a fake project whose Node.js is a managed one,
// so that the manager is found through the managed bin folder.
class PackageManagerRun : public FakeTools {
 protected:
  TempDir project;
  fs::path node_bin;
  // Must stay above rx, whose initializer writes the sending end into ctx.events.
  TaskContext ctx;
  EventReceiver rx = make_channel();

  // The managers are written beside the managed node later, by the tests. The base class has
  // already set HOME by this point, and home exists.
  PackageManagerRun() { node_bin = write_managed_node(home.path(), "v22.11.0", "v22.11.0").parent_path(); }
  EventReceiver make_channel() {
    auto [tx, r] = event_channel();
    ctx.events = tx;
    return std::move(r);
  }
  fs::path manager(std::string_view name, std::string_view body) const {
    return write_script(node_bin / fs::path(std::string(name)), body);
  }
  // With `after_probe`, the early probes are started first and `after_probe`
  // runs while they may still be going.
  Status run(std::vector<std::string> args, std::string label, std::function<void()> after_probe = {}) {
    Status result;
    test::run_async([&]() -> asio::awaitable<void> {
      std::optional<PackageManagerProbe> probe;
      // Without a callback the probe stays empty, and the run has to do its own asking. With one,
      // the callback runs between the start of the probe and the run, so it can change
      // package.json in that gap.
      if (after_probe) {
        probe = co_await PackageManagerProbe::start(project.path());
        after_probe();
      }
      // The run consumes the clone, while the fixture keeps its own context to cancel with.
      TaskContext run_ctx = ctx.clone();
      result = co_await run_package_manager_command(project.path(), args, label, std::move(run_ctx),
                                                    std::move(probe));
    }());
    return result;
  }
  // A manager that notes every call in <project>/calls and answers "--version".
  fs::path noting_manager(std::string_view name) const {
    return manager(name, "echo \"" + std::string(name) + " $*\" >> \"" + (project.path() / "calls").string() +
                             "\"\n[ \"$1\" = --version ] && exit 0\necho \"" + std::string(name) + " ran $*\"");
  }
  // A file that was not written gives an empty list, since reading from an unopened stream fails
  // at once.
  Lines calls() const {
    Lines out;
    std::ifstream in(project.path() / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// Probes started ahead of the run: their answers are taken when they still fit
// the run, and the run asks again itself when they do not; its log lines are
// those of a run without them.
TEST_F(PackageManagerRun, EarlyProbeAnswersAreTakenOnlyWhenTheyStillFit) {
  struct Case {
    const char* name;
    const char* manager_then;  // what package.json names when the run starts
    bool yarn_missing;
    Lines log;
  } cases[] = {
      {"same manager", "yarn@1.22.22", false, {"info: yarn ran run build"}},
      {"manager missing", "yarn@1.22.22", true,
       {"warn: yarn was not found in PATH; falling back to npm.", "info: npm ran run build"}},
      {"manager changed after the probe", "pnpm@9.1.0", false, {"info: pnpm ran run build"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append to this file, so without the removal the counts would add up over the
    // cases.
    fs::remove(project.path() / "calls");
    // The managers go too, so that a yarn from the previous case cannot answer in the case where
    // yarn is missing.
    for (const char* name : {"yarn", "pnpm", "npm"}) fs::remove(node_bin / name);
    if (!c.yarn_missing) noting_manager("yarn");
    noting_manager("pnpm");
    noting_manager("npm");
    // The early probe sees yarn here in every case. The callback below then writes what the run
    // itself will read.
    project.write("package.json", R"({"packageManager": "yarn@1.22.22"})");
    auto result = run({"run", "build"}, "Project build", [&] {
      project.write("package.json", std::string(R"({"packageManager": ")") + c.manager_then + "\"}");
    });
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(test::log_lines(test::drain(rx)), c.log);
    auto noted = calls();
    auto count = [&](const std::string& line) { return std::count(noted.begin(), noted.end(), line); };
    // Each manager is asked at most once, and the one that runs was asked before it ran.
    EXPECT_LE(count("yarn --version"), 1);
    EXPECT_LE(count("pnpm --version"), 1);
    // npm runs as the fallback in one case, and it is taken without being asked.
    EXPECT_EQ(count("npm --version"), 0);
    // The early answer is about yarn and does not fit, so the run has to ask pnpm itself, once.
    if (std::string(c.manager_then).starts_with("pnpm")) {
      EXPECT_EQ(count("pnpm --version"), 1);
    }
    if (!c.yarn_missing && std::string(c.manager_then).starts_with("yarn")) {
      EXPECT_EQ(count("yarn --version"), 1);
    }
  }
}

// A caller that does not run the manager after all (a refused pack) settles the
// probes: once that returns, their children have ended, and nothing was run.
TEST_F(PackageManagerRun, SettlingTheEarlyProbesWaitsForTheirChildren) {
  const std::string calls_file = (project.path() / "calls").string();
  // The line is written after a sleep of 0.3 seconds, so it would be missing below if settle()
  // returned before the child had ended. A call with other arguments would leave a line of its
  // own.
  manager("yarn", "[ \"$1\" = --version ] || echo \"yarn $*\" >> \"" + calls_file +
                      "\"\nsleep 0.3\necho \"yarn --version ended\" >> \"" + calls_file + "\"");
  project.write("package.json", R"({"packageManager": "yarn@1.22.22"})");
  test::run_async([&]() -> asio::awaitable<void> {
    auto probe = co_await PackageManagerProbe::start(project.path());
    co_await probe.settle();
    co_await probe.settle();  // a second settle finds nothing to wait for
  }());
  // The exact list shows that yarn was asked once and was not run for anything else.
  EXPECT_EQ(calls(), Lines{"yarn --version ended"});
  EXPECT_EQ(test::log_lines(test::drain(rx)), Lines{});
}

TEST_F(PackageManagerRun, ForwardsOutputLinesAndSucceeds) {
  project.write("yarn.lock", "");
  // The script's ${PATH%%:*} prints the first PATH element, which has to be the managed bin
  // folder.
  manager("yarn",
          "echo \"args $*\"; echo \"cwd $(pwd)\"; echo \"path ${PATH%%:*}\"; echo 'careful' >&2; exit 0");
  auto result = run({"install", "--frozen-lockfile"}, std::string(k_dependency_install_label));
  ASSERT_TRUE(result) << result.error().full();
  auto lines = test::log_lines(test::drain(rx));
  Lines out, err;
  // Standard output arrives as info and standard error as warn. They come through separate
  // streams, so their relative order is not fixed, and each is compared on its own.
  for (const auto& l : lines) (l.starts_with("info: ") ? out : err).push_back(l);
  // The temporary folder may be reached through a link, so the expected working directory is
  // resolved first.
  EXPECT_EQ(out, (Lines{"info: args install --frozen-lockfile", "info: cwd " + fs::canonical(project.path()).string(),
                        "info: path " + node_bin.string()}));
  EXPECT_EQ(err, (Lines{"warn: careful"}));
}

TEST_F(PackageManagerRun, NonZeroExitNamesTheLabelAndCode) {
  // A child killed by a signal has no exit code, and the message then gives 1.
  struct Case {
    const char* script;
    const char* label;
    const char* message;
  } cases[] = {
      {"exit 2", "Project build", "Project build exited with code 2"},
      {"kill -9 $$", "Dependency install", "Dependency install exited with code 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // With no package.json and no lock file the project falls to npm, so one script per case is
    // enough.
    manager("npm", c.script);
    auto result = run({"run", "build"}, c.label);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.message);
  }
}

TEST_F(PackageManagerRun, MissingYarnRunsNpmAfterOneWarning) {
  // The lock file selects yarn, but there is neither a yarn nor a corepack to enable it.
  project.write("yarn.lock", "");
  manager("npm", "echo \"npm $*\"");
  auto result = run({"install"}, "Dependency install");
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(test::log_lines(test::drain(rx)),
            (Lines{"warn: yarn was not found in PATH; falling back to npm.", "info: npm install"}));
}

TEST_F(PackageManagerRun, LaunchFailureNamesTheCommand) {
  // No npm script exists here. npm is taken without a probe, so its absence first shows when the
  // command is launched.
  auto result = run({"install"}, "Dependency install");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Failed to launch npm install: No such file or directory");
}

TEST_F(PackageManagerRun, WithoutNodeNothingRuns) {
  fs::remove_all(home.path() / ".kivo");
  // This puts the bin folder back with an npm in it but no node. The fake PATH has no node either,
  // so the run must stop before it starts npm.
  manager("npm", "touch ran");
  auto result = run({"install"}, "Dependency install");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Node.js was not found in PATH or ~/.kivo/node/. Please install Node.js.");
}

TEST_F(PackageManagerRun, CancelledBeforeStartRunsNothing) {
  // The script would leave this file behind, so its absence shows that the child was not started.
  manager("npm", "touch \"" + (project.path() / "ran").string() + "\"");
  ctx.cancel.cancel();
  auto result = run({"install"}, "Dependency install");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Operation cancelled.");
  EXPECT_FALSE(fs::exists(project.path() / "ran"));
}

TEST_F(PackageManagerRun, UndecodableLineEndsForwardingButNotTheChild) {
  // The byte \377 cannot occur in UTF-8, so forwarding ends at that line and "after" is not
  // logged. The output must still be read to its end: 400000 bytes are more than the usual 64 KiB
  // pipe buffer on Linux, so an unread pipe would block the script and the last file would not be
  // written.
  manager("npm",
          "echo before; printf 'bad \\377\\n'; echo after; head -c 400000 /dev/zero; echo done > \"" +
              (project.path() / "finished").string() + "\"");
  auto result = run({"install"}, "Dependency install");
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(test::log_lines(test::drain(rx)), (Lines{"info: before"}));
  EXPECT_TRUE(fs::exists(project.path() / "finished"));
}

TEST_F(PackageManagerRun, CancellingKillsTheWholeGroup) {
  auto pidfile = project.path() / "grandchild";
  auto manager_pidfile = project.path() / "manager";
  // The shell writes its own pid first, then that of its background sleep, and stays alive in
  // wait. Once the second file has content, both pids are known.
  manager("npm", "echo $$ > \"" + manager_pidfile.string() + "\"; sleep 60 & echo $! > \"" + pidfile.string() +
                     "\"; echo started; wait");
  Status result;
  test::run_async([&]() -> asio::awaitable<void> {
    auto canceller = [&]() -> asio::awaitable<void> {
      // Cancelling before the pid is written would leave nothing to check, so the canceller waits
      // for it.
      const bool came = co_await test::co_wait_for([&] { return !project.read(pidfile).empty(); });
      EXPECT_TRUE(came);
      ctx.cancel.cancel();
    };
    auto cancelling = canceller();
    auto cancel_task = co_await process::start_task(std::move(cancelling));
    // The arguments and the label are locals of this coroutine, so they outlive the awaited run.
    std::vector<std::string> args{"install"};
    std::string label = "Dependency install";
    TaskContext run_ctx = ctx.clone();
    result = co_await run_package_manager_command(project.path(), args, label, std::move(run_ctx));
    // The canceller uses references into this frame and must end before the frame does.
    co_await cancel_task.join();
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Dependency install cancelled.");
  // Waited for before the call returned: no zombie of ours is left.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(std::stoi(project.read(manager_pidfile)))));
  // The sleep is not a direct child of this process, so the run cannot reap it. It may linger
  // briefly after the kill, hence the polling.
  int grandchild = std::stoi(project.read(pidfile));
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(grandchild); }));
}

// Polls, because an orphaned process is reaped by another process at a time the test does not
// control. Gives false if it is still there when wait_for gives up.
bool eventually_gone(int pid) {
  return test::wait_for([pid] { return test::process_gone(pid); });
}

TEST_F(PackageManagerRun, BackgroundJobLeftByTheScriptEndsWithIt) {
  auto pidfile = project.path() / "background";
  // The sleep inherits both output streams. Unless it is ended with the script, they would stay
  // open for up to 120 seconds and the run could not reach their end.
  manager("npm", "sleep 120 & echo $! > \"" + pidfile.string() + "\"; echo built; echo warned >&2");
  auto result = run({"run", "build"}, "Project build");
  ASSERT_TRUE(result) << result.error().full();
  auto lines = test::log_lines(test::drain(rx));
  // The two lines come from different streams, so they are looked up without relying on their
  // order.
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "info: built") != lines.end());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "warn: warned") != lines.end());
  EXPECT_TRUE(eventually_gone(std::stoi(project.read(pidfile))));
}

TEST_F(PackageManagerRun, PipeHeldOutsideTheGroupGivesWayToCancellation) {
  // A job in a session of its own escapes the group kill and holds the output
  // pipe: the run waits for it, but a cancellation still ends the run at once.
  auto pidfile = project.path() / "escaped";
  // The script writes this file before pidfile, so content in pidfile means that the shell's pid
  // can be read too.
  auto shell_pidfile = project.path() / "shell";
  // The fake PATH has no setsid, so it is looked up in the system folders and called by its full
  // path.
  auto setsid = process::find_in_path("setsid", std::string("/usr/bin:/bin"));
  ASSERT_TRUE(setsid);
  // setsid runs sleep in its own process (a background job leads no group), so $! is the sleeper;
  // the script ends only once that process has its own session.
  manager("npm", "\"" + setsid->string() + "\" sleep 120 & p=$!\n"
                 "while read -r pid comm state ppid pgrp sid rest < /proc/$p/stat && [ \"$sid\" != \"$p\" ]; do\n"
                 "  :\n"
                 "done\n"
                 "echo $$ > \"" + shell_pidfile.string() + "\"; echo $p > \"" + pidfile.string() + "\"; echo built");
  Status result;
  test::run_async([&]() -> asio::awaitable<void> {
    auto canceller = [&]() -> asio::awaitable<void> {
      // Cancelled once the script has ended and only the escaped process is left.
      const bool came = co_await test::co_wait_for([&] {
        // The order of the checks matters: stoi would throw on an empty file, and the first
        // condition keeps it from running too early.
        return !project.read(pidfile).empty() && test::process_gone(std::stoi(project.read(shell_pidfile)));
      });
      EXPECT_TRUE(came);
      ctx.cancel.cancel();
    };
    auto cancelling = canceller();
    auto cancel_task = co_await process::start_task(std::move(cancelling));
    std::vector<std::string> args{"run", "build"};
    std::string label = "Project build";
    TaskContext run_ctx = ctx.clone();
    result = co_await run_package_manager_command(project.path(), args, label, std::move(run_ctx));
    co_await cancel_task.join();
  }());
  ASSERT_FALSE(result);
  // The result is the cancellation, although the script's last command had succeeded. The sleeper
  // is out of reach of the group kill, so the test ends it itself below; otherwise it could live
  // on for the rest of its 120 seconds.
  EXPECT_EQ(result.error().full(), "Project build cancelled.");
  ::kill(std::stoi(project.read(pidfile)), SIGKILL);
}

TEST_F(PackageManagerRun, ContextThatCanNoLongerBeCancelledStillWaitsForTheChild) {
  manager("npm", "sleep 0.2; echo finished");
  // With the sender gone no cancellation can arrive any more. That must not be taken for a
  // cancellation itself, and the child's 0.2 seconds leave time for such a mistake to show.
  ctx.cancel.drop_sender();
  auto result = run({"install"}, "Dependency install");
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(test::log_lines(test::drain(rx)), (Lines{"info: finished"}));
}

TEST_F(FakeTools, RevealStartsTheOpenerWithThePath) {
  auto opened = home.path() / "opened";
  tool(k_folder_opener, "echo \"$@\" > \"" + opened.string() + "\"");
  ASSERT_TRUE(reveal_in_finder("/some/project"));
  // The opener is still running when reveal_in_finder returns, so its file is polled. Waiting for
  // the newline avoids reading the file after it was created but before the path was written.
  EXPECT_TRUE(test::wait_for([&] { return home.read(opened).ends_with("\n"); }));
  EXPECT_EQ(home.read(opened), "/some/project\n");

  // With the opener gone, the failed start must be reported to the caller, even though a started
  // opener is not waited for.
  fs::remove(tools.path() / "bin" / fs::path(std::string(k_folder_opener)));
  auto missing = reveal_in_finder("/some/project");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Failed to open Finder for /some/project: No such file or directory");
}

}  // namespace
}  // namespace kivo
