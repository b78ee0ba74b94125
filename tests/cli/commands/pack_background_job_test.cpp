// pack through the built binary when the project's build script leaves a
// background job behind: the job holds the script's output pipes open after the
// script exits, and neither that nor Ctrl+C may leave the pack or the job running.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../ui/probe_session.hpp"
#include "support/pack_project.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool eventually_gone(int pid) {
  return test::wait_for([pid] { return test::process_gone(pid); });
}

class PackBackgroundJob : public ::testing::Test {
 protected:
  TempDir home, project_dir, tmp;
  fs::path root, pid_file;

  void SetUp() override {
    root = fs::canonical(project_dir.path());
    pid_file = tmp.path() / "job.pid";
    test::write_pack_project(root, test::BuildTool::real_npm);
  }
  // The build script starts `sleep 120` in the background, records its pid, then runs `rest`.
  void build_script(const std::string& rest) const {
    std::ofstream(root / "package.json")
        << R"({"name": "demo", "scripts": {"build": "sleep 120 & echo $! > )" << pid_file.string() << "; " << rest
        << R"("}})";
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}, {"NO_COLOR", "1"}};
  }
  int job_pid() const { return std::stoi(slurp(pid_file)); }
};

TEST_F(PackBackgroundJob, PackEndsWhenTheScriptDoesAndTheJobGoesWithIt) {
  build_script(R"(node -e \"require('fs').writeFileSync('dist/js/main.js', 'built')\" && echo bundled)");
  test::ProgramOptions o;
  o.cwd = root;
  o.env = env();
  o.timeout = std::chrono::seconds(60);
  auto r = test::run_program(KIVO_DEVTOOL_BIN, {"pack", "--target", "web-universal"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("info: bundled"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("success: Packaging complete: "), std::string::npos) << r.err;
  EXPECT_TRUE(eventually_gone(job_pid()));
  EXPECT_FALSE(fs::exists(root / ".kivo/tmp-pack"));
}

TEST_F(PackBackgroundJob, CtrlCEndsThePackAndTheJobAtOnce) {
  build_script("echo started && sleep 120");
  test::ProbeOptions o;
  o.program = KIVO_DEVTOOL_BIN;
  o.cwd = root.string();
  o.stdin_tty = false;
  o.stderr_tty = false;
  o.env = env();
  test::ProbeSession session({"pack", "--target", "web-universal"}, o);
  ASSERT_TRUE(session.wait_for("info: started", 0, std::chrono::seconds(30))) << session.terminal();
  session.kill_with(SIGINT);
  int status = session.wait(std::chrono::seconds(20));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << session.terminal();
  EXPECT_TRUE(eventually_gone(job_pid()));
  EXPECT_FALSE(fs::exists(root / ".kivo/tmp-pack"));
  EXPECT_FALSE(fs::exists(root / ".kivo/release"));
}

}  // namespace
}  // namespace kivo
