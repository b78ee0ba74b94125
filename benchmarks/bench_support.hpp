#pragma once

// What the benchmarks that start other programs share: a run with its wall
// time and peak resident memory, the folder they work in, and the machine's
// load average to print beside each figure.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace kivo::bench {

namespace fs = std::filesystem;

struct Sample {
  double seconds = 0;
  long max_rss_kb = 0;  // the largest single process of the run (wait4's ru_maxrss)
  int status = 0;
};

// Run `argv` in `cwd` (none: here) with its output discarded, `env` added to
// the environment; wall time and the peak memory of its largest process.
inline Sample run(const std::vector<std::string>& argv, const fs::path& cwd = {},
                  const std::vector<std::string>& env = {}) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.max_rss_kb = usage.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

// `script` run by bash, as `run` measures it.
inline Sample shell(const std::string& script, const fs::path& cwd = {}) {
  return run({"/bin/bash", "-c", script}, cwd);
}

// The load average over the last minute, five and fifteen minutes, as /proc has it.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A fresh folder to work in, removed at the end. By default it lies in the
// build folder, on the project's own disk, since a tmpfs hides what a real
// file system costs (journal, discard); `--dir` chooses another place.
class WorkDir {
 public:
  explicit WorkDir(fs::path base) {
    if (base.empty()) base = KIVO_BENCH_WORK_DIR;
    fs::create_directories(base);
    std::string pattern = (base / "kivo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "cannot make a folder in %s: %s\n", base.c_str(), std::strerror(errno));
      std::exit(1);
    }
    m_path = fs::canonical(pattern);
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// The file system type under `path`, from /proc/self/mounts (the longest mount point that holds it).
inline std::string file_system_of(const fs::path& path) {
  std::ifstream in("/proc/self/mounts");
  std::string device, point, type, rest, best_type = "?";
  std::size_t best = 0;
  const std::string p = path.string();
  while (in >> device >> point >> type && std::getline(in, rest)) {
    bool holds = p == point || (p.starts_with(point) && (point == "/" || p[point.size()] == '/'));
    if (holds && point.size() >= best) {
      best = point.size();
      best_type = type + " on " + device;
    }
  }
  return best_type;
}

}  // namespace kivo::bench
