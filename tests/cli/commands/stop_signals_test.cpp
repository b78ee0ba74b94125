// SIGTERM and SIGHUP (the terminal closed, the client went away) end the
// commands that start an engine as Ctrl+C does: the engine's process group
// is killed and kivo-devtool exits as it does for Ctrl+C.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/engine_project.hpp"
#include "support/pipe_process.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Wait until no process of `group` is left.
bool group_ends(pid_t group) {
  return test::wait_for([group] { return ::kill(-group, 0) != 0; });
}

// The engine's process id, once it has written it.
pid_t engine_pid(const fs::path& pid_file) {
  if (!test::wait_for_file(pid_file)) return 0;
  pid_t pid = 0;
  test::wait_for([&] { return static_cast<bool>(std::ifstream(pid_file) >> pid) && pid > 0; });
  return pid;
}

struct StopSignals : testing::TestWithParam<int> {
  test::TempDir dir;
  fs::path root = dir.path() / "game";
  fs::path pid_file = dir.path() / "engine.pid";
  void make_project(const std::string& hello) {
    test::write_engine_project(root, {{"FAKE_ENGINE_PID_FILE", pid_file.string()}, {"FAKE_ENGINE_HELLO", hello}});
  }
};

TEST_P(StopSignals, DebugStopsItsEngine) {
  make_project("plain");
  test::PipeProcessOptions options;
  options.cwd = root;
  // The engine never reports ready: the command waits until it is stopped.
  test::PipeProcess devtool(KIVO_DEVTOOL_BIN, {"debug", "state"}, options);
  test::wait_for([&] { return contains(devtool.error_text(), "info: Engine connected"); });
  pid_t engine = engine_pid(pid_file);
  ASSERT_GT(engine, 0) << devtool.error_text();
  devtool.signal(GetParam());
  EXPECT_EQ(devtool.wait(std::chrono::seconds(20)), 130);
  EXPECT_TRUE(group_ends(engine));
}

TEST_P(StopSignals, McpStopsTheSessionsEngine) {
  make_project("ready");
  test::PipeProcessOptions options;
  options.cwd = root;
  test::PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"}, options);
  mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_start"}})"
            "\n");
  auto started = mcp.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(started.has_value()) << mcp.error_text();
  EXPECT_TRUE(contains(*started, "Engine started")) << *started;
  pid_t engine = engine_pid(pid_file);
  ASSERT_GT(engine, 0) << mcp.error_text();
  mcp.signal(GetParam());
  EXPECT_EQ(mcp.wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(mcp.rest_of_output(), "");
  EXPECT_TRUE(group_ends(engine));
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, StopSignals, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

}  // namespace
}  // namespace kivo
