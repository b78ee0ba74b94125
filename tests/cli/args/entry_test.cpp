// The built executable end to end: what reaches stdout and stderr, and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args/cli.hpp"
#include "run_binary.hpp"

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
      {{"init", "my-game"}, 1, "", "error: The `init` command is not available in this build.\n"},
      {{"--gui", "ui-schema"}, 1, "", "error: The `ui-schema` command is not available in this build.\n"},
      {{"debug", "state"}, 1, "", "error: The `debug` command is not available in this build.\n"},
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

TEST(Entry, NoArgumentOrExactlyGuiAsksForTheDesktopWindow) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--gui"}}) {
    SCOPED_TRACE(args.size());
    ProcessOutput r = run_devtool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: The desktop window is not available in this build.\n");
  }
}

}  // namespace
}  // namespace kivo::test
