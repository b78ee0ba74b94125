// From process start to the first painted frame of the main window, with a
// project reopened at start-up, offscreen; and the resident memory then. The
// window is opened by a child process (the probe) as the program opens it.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace {

void BM_FirstFrameWithProject(benchmark::State& state) {
  kivo::test::TempDir home;
  auto project = home.write("games/demo/index.json", R"({"windowTitle": "Demo"})").parent_path();
  home.write("games/demo/assets/bg.png", "x");
  home.write(".kivo/devtool.json", R"({"recentProjects": [")" + project.string() + R"("]})");
  double total_ms = 0, rss_mb = 0;
  for (auto _ : state) {
    int pipefd[2];
    if (pipe(pipefd) != 0) state.SkipWithError("pipe");
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      setenv("HOME", home.path().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(KIVO_GUI_FIRST_FRAME_PROBE, KIVO_GUI_FIRST_FRAME_PROBE, nullptr);
      _exit(127);
    }
    close(pipefd[1]);
    char buf[256] = {};
    ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
    auto end = std::chrono::steady_clock::now();
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long kb = -1;
    if (n <= 0 || std::sscanf(buf, "frame rss_kb=%ld", &kb) != 1) {
      state.SkipWithError("the probe painted no frame");
      break;
    }
    total_ms += std::chrono::duration<double, std::milli>(end - start).count();
    rss_mb = static_cast<double>(kb) / 1024.0;
  }
  state.counters["first_frame_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["rss_mb"] = rss_mb;
}

BENCHMARK(BM_FirstFrameWithProject)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
