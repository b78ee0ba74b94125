// The built executable end to end: what reaches stdout and stderr, and the exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/args/cli.hpp"
#include "run_binary.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

struct EntryCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(Entry, EndsWithTheStatusAndStreamsOfEachOutcome) {
  const std::string help = cli::Cli::help_text("kivo-devtool");
  const EntryCase cases[] = {
      {{"--version"}, 0, "kivo 0.12.0\n", ""},
      {{"-V"}, 0, "kivo 0.12.0\n", ""},
      {{"--no-gui", "--version"}, 0, "kivo 0.12.0\n", ""},
      {{"--help"}, 0, help, ""},
      // No command: the help, one more line end, and success; --gui changes nothing here.
      {{"--no-gui"}, 0, help + "\n", ""},
      {{"--no-gui", "--gui"}, 0, help + "\n", ""},
      {{"--GUI"}, 2, "",
       "error: unexpected argument '--GUI' found\n\nUsage: kivo-devtool [OPTIONS] [COMMAND]\n\nFor more "
       "information, try '--help'.\n"},
      {{"--frobnicate"}, 2, "",
       "error: unexpected argument '--frobnicate' found\n\nUsage: kivo-devtool [OPTIONS] [COMMAND]\n\nFor more "
       "information, try '--help'.\n"},
      {{"init", "MyGame"}, 1, "", "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots.\n"},
      {{"--gui", "init", "My Game"}, 1, "",
       "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots.\n"},
      {{"debug", "state"}, 1, "",
       "error: Could not locate a Kivo project (no index.json found).\nMake sure you are running this command "
       "inside a Kivo project directory.\n"},
      // --gui with a command is a command line like any other.
      {{"--gui", "run", "--port", "7000"}, 1, "",
       "error: Could not locate a Kivo project (no index.json found).\nMake sure you are running this command "
       "inside a Kivo project directory.\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ProcessOutput r = run_devtool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Entry, NoArgumentOrExactlyGuiOpensTheDesktopWindow) {
  // The window stays open until it is closed: still running after a while means it opened
  // (the run ends it then); a failed start would have ended it with an error line.
  TempDir home;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--gui"}}) {
    SCOPED_TRACE(args.size());
    ProgramOptions options;
    options.env = {{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    options.timeout = std::chrono::milliseconds(1500);
    ProgramResult r = run_program(KIVO_DEVTOOL_BIN, args, options);
    EXPECT_EQ(r.signal, SIGKILL) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
  }
}

TEST(Entry, HelpIntoAClosedPipeStillSucceeds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: every write to the pipe fails
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(KIVO_DEVTOOL_BIN), const_cast<char*>("--no-gui"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, KIVO_DEVTOOL_BIN, &actions, nullptr, argv, nullptr), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// libcurl, libarchive, libcrypto and libz are opened on first use: a start that needs none
// (--version, --help, most commands) must not load them or the libraries they pull in.
TEST(Entry, StartsWithoutLoadingTheLibrariesItOpensOnFirstUse) {
  std::filesystem::path ldd;
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; ldd.empty() && std::getline(path, dir, ':');) {
    auto candidate = std::filesystem::path(dir) / "ldd";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) ldd = candidate;
  }
  if (ldd.empty()) GTEST_SKIP() << "no ldd on PATH";

  ProgramResult r = run_program(ldd.string(), {KIVO_DEVTOOL_BIN});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libarchive"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libcrypto"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libz.so"), std::string::npos) << r.out;

  // Nor are they opened later by the starts that only print.
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--help"}, {"--no-gui"}, {"--bogus"}}) {
    SCOPED_TRACE(args.front());
    ProgramOptions options;
    options.env = {{"LD_DEBUG", "libs"}};
    ProgramResult started = run_program(KIVO_DEVTOOL_BIN, args, options);
    EXPECT_NE(started.err.find("calling init"), std::string::npos) << "LD_DEBUG had no effect";
    for (const char* lib : {"libcurl", "libarchive", "libcrypto", "libz.so"}) EXPECT_EQ(started.err.find(lib), std::string::npos) << lib;
  }
}

}  // namespace
}  // namespace kivo::test
