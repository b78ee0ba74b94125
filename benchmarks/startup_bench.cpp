// How much slower than /bin/true and `git --version` the executable starts and answers
// --version: the price of the process entry, the argument model and the parser before any
// runtime exists (no thread is started and libcurl, libarchive and libcrypto stay unloaded).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void run_once(benchmark::State& state, const char* path, char* const argv[]) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(path, argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("child failed");
}

void BM_BinTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) run_once(state, "/bin/true", argv);
}

void BM_DevtoolVersion(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(KIVO_DEVTOOL_BIN), const_cast<char*>("--version"), nullptr};
  for (auto _ : state) run_once(state, KIVO_DEVTOOL_BIN, argv);
}

void BM_GitVersion(benchmark::State& state) {
  const char* git = "/usr/bin/git";
  if (::access(git, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/git");
    return;
  }
  char* argv[] = {const_cast<char*>(git), const_cast<char*>("--version"), nullptr};
  for (auto _ : state) run_once(state, git, argv);
}

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GitVersion)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_DevtoolVersion)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
