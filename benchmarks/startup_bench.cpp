// How fast the executable starts and answers without a command: `--version`, `--help`
// and a usage error, against `git --version` (a program of the same kind) and /bin/true
// (the cost of starting any process). Rounds are interleaved, so that a change in the
// machine's load touches every program alike; each round times a batch of runs of each.
// Prints the median time per run over the rounds, the spread (lowest and highest
// round) and the ratio to git.
//
//   startup_bench [rounds] [runs per round]   (default 15 and 40)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Method {
  const char* name;
  std::vector<std::string> argv;
  int expected_status;
  std::vector<double> micros;  // one figure per round: the mean of its runs
};

int run_once(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  const std::string kivo = KIVO_DEVTOOL_BIN;
  std::vector<Method> methods = {
      {"/bin/true", {"/bin/true"}, 0, {}},
      {"git --version", {"/usr/bin/git", "--version"}, 0, {}},
      {"kivo --version", {kivo, "--version"}, 0, {}},
      {"kivo --help", {kivo, "--help"}, 0, {}},
      {"kivo usage error", {kivo, "--no-such-option"}, 2, {}},
  };
  if (::access("/usr/bin/git", X_OK) != 0) {
    std::fprintf(stderr, "startup_bench needs /usr/bin/git as its peer\n");
    return 1;
  }
  for (auto& m : methods) {
    int status = run_once(m.argv);
    if (status != m.expected_status) {
      std::fprintf(stderr, "%s ended with status %d, not %d\n", m.name, status, m.expected_status);
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& m : methods) {
      auto start = Clock::now();
      for (int i = 0; i < runs; ++i) (void)run_once(m.argv);
      m.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs);
    }
  }
  const double git = median(methods[1].micros);
  std::printf("%d rounds of %d runs each; time per run: median [lowest round - highest round]\n", rounds, runs);
  for (const auto& m : methods) {
    auto [lo, hi] = std::minmax_element(m.micros.begin(), m.micros.end());
    std::printf("  %-18s %8.0f us [%6.0f - %6.0f]   vs git --version: %.2fx\n", m.name, median(m.micros), *lo, *hi,
                median(m.micros) / git);
  }
  return 0;
}
