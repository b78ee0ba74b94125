// init under a pseudo-terminal: the name input with its default and its check,
// the confirmation, and leaving either of them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "../ui/probe_session.hpp"
#include "support/fake_tools.hpp"
#include "support/framework_release.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Drives the init probe through a pseudo-terminal the way a user does: wait for text on the
// screen, send keys, then judge the exit status, the screen and the folders left behind. The
// fixture gives the child its own home and temporary folder, a PATH of fake node and yarn scripts,
// and a loopback server with a framework release whose two addresses are the probe's arguments.
// Keys go in only once the prompt they answer has been seen; sent earlier, they could reach the
// wrong input.
class InitInteractive : public ::testing::Test {
 protected:
  TempDir cwd, home, tmp, files;
  test::FakeToolDir tools;
  test::LoopbackHttpServer server;
  // Built from the server and the files folder, so it must stay declared after both: members are
  // initialised in declaration order.
  test::FrameworkRelease release{server, files.path()};

  InitInteractive() {
    tools.add("node", "echo v20.1.0");
    tools.add("yarn", "[ \"$1\" = --version ] && exit 0\necho \"yarn $*\"");
  }
  test::ProbeOptions options() const {
    test::ProbeOptions o;
    o.program = KIVO_INIT_PROBE;
    o.cwd = cwd.path().string();
    o.env = {{"PATH", tools.bin().string()}, {"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()},
             {"NO_COLOR", "1"}};
    return o;
  }
  std::vector<std::string> args() const { return {release.template_url(), release.node_dist_base_url()}; }
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal counts as
  // a mismatch.
  static bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

TEST_F(InitInteractive, TakenNameIsRefusedInsideTheInputAndEnterTakesTheDefault) {
  fs::create_directories(cwd.path() / "demo");
  test::ProbeSession session(args(), options());
  ASSERT_TRUE(session.wait_for("Project name")) << session.terminal();
  ASSERT_TRUE(session.wait_for("my-visual-novel")) << session.terminal();
  // The refusal below quotes "demo" without the spaces, so the name is trimmed before it is
  // checked.
  session.send("  demo ");
  session.send("\r");
  ASSERT_TRUE(session.wait_for("Directory \"demo\" already exists.")) << session.terminal();
  // Seven DEL bytes, one for each character of "  demo ": two spaces, four letters, one space. The
  // input is then empty and Enter takes the default name.
  session.send(std::string(7, '\x7f'));
  session.send("\r");
  ASSERT_TRUE(session.wait_for("Create project?")) << session.terminal();
  session.send("\r");
  int status = session.wait();
  EXPECT_TRUE(exited_with(status, 0)) << session.terminal();
  // The program prints the resolved path, which differs from the raw one if the temporary folder
  // lies behind a link.
  auto dir = fs::canonical(cwd.path()) / "my-visual-novel";
  EXPECT_NE(session.terminal().find("Target directory: " + dir.string()), std::string::npos) << session.terminal();
  EXPECT_NE(session.terminal().find("Project \"my-visual-novel\" created at " + dir.string()), std::string::npos)
      << session.terminal();
  EXPECT_TRUE(fs::is_regular_file(dir / "package.json"));
}

TEST_F(InitInteractive, TypedNameIsTrimmed) {
  test::ProbeSession session(args(), options());
  ASSERT_TRUE(session.wait_for("Project name")) << session.terminal();
  session.send("  spaced-game  \r");
  ASSERT_TRUE(session.wait_for("Create project?")) << session.terminal();
  // A single "y" answers the confirmation, with no Enter after it.
  session.send("y");
  EXPECT_TRUE(exited_with(session.wait(), 0)) << session.terminal();
  EXPECT_TRUE(fs::is_directory(cwd.path() / "spaced-game"));
}

TEST_F(InitInteractive, DecliningOrLeavingCreatesNothing) {
  {
    test::ProbeSession session(args(), options());
    ASSERT_TRUE(session.wait_for("Project name")) << session.terminal();
    session.send("my-game\r");
    ASSERT_TRUE(session.wait_for("Create project?")) << session.terminal();
    session.send("n");
    EXPECT_TRUE(exited_with(session.wait(), 0)) << session.terminal();
    EXPECT_NE(session.terminal().find("Setup cancelled."), std::string::npos) << session.terminal();
  }
  {
    test::ProbeSession session(args(), options());
    ASSERT_TRUE(session.wait_for("Project name")) << session.terminal();
    session.send("\x1b");
    EXPECT_TRUE(exited_with(session.wait(), 0)) << session.terminal();
    EXPECT_NE(session.terminal().find("Cancelled."), std::string::npos) << session.terminal();
  }
  {
    // Esc in the confirmation: the cancel closing line, success, and nothing on standard output.
    test::ProbeSession session(args(), options());
    ASSERT_TRUE(session.wait_for("Project name")) << session.terminal();
    session.send("my-game\r");
    ASSERT_TRUE(session.wait_for("Create project?")) << session.terminal();
    // Output length before Esc goes in, so the search below can match only what was written after
    // it.
    std::size_t asked = session.raw_terminal().size();
    session.send("\x1b");
    EXPECT_TRUE(exited_with(session.wait(), 0)) << session.terminal();
    EXPECT_NE(session.raw_terminal().find("Cancelled.", asked), std::string::npos) << session.terminal();
    EXPECT_EQ(session.raw_terminal().find("Setup cancelled."), std::string::npos) << session.terminal();
    EXPECT_EQ(session.out(), "");
  }
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  // The server is shared by all three sessions, so none of them started a download before the
  // confirmation.
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace kivo
