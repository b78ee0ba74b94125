/*
 * Starts a child with fork and execve, its standard streams joined to pipes, and serves them from
 * a single poll loop until output and error have both ended. Handling both outputs in one loop
 * keeps a child that fills its error pipe from blocking while the parent waits on standard output.
 * The same loop applies the timeout. Afterwards the child is reaped, and its status becomes either
 * an exit code or a signal number.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace kivo::test {

namespace {

std::vector<std::string> child_environment(const ProgramOptions& options) {
  auto named = [](const std::string& entry, const std::string& name) {
    // The "=" is part of the comparison, so the name PATH matches "PATH=/bin" on five characters
    // but leaves "PATHS=x" alone.
    return entry.compare(0, name.size() + 1, name + "=") == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool dropped = false;
    for (const auto& [name, value] : options.env) dropped = dropped || named(entry, name);
    for (const auto& name : options.unset) dropped = dropped || named(entry, name);
    if (!dropped) env.push_back(entry);
  }
  // Added after the filtering, so a name listed in both env and unset ends up set.
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProgramOptions& options) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers reach into the strings of argv_text, which must not grow or change from here
  // on.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec drops the original pipe ends in the new program, while the copies dup2 makes at
  // 0, 1 and 2 stay open. A child that kept in_pipe[1] would never see the end of its own input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Changing folder first means a relative program path is resolved from cwd. A failure here
    // shows as exit code 126, a failed execve as 127.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    int in = options.stdin_text.empty() ? ::open("/dev/null", O_RDONLY) : in_pipe[0];
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::string_view to_send = options.stdin_text;
  int in_fd = in_pipe[1];
  if (to_send.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }

  ProgramResult result;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    // The 50 ms cap brings the loop round to the deadline check even while the child is silent.
    int n = ::poll(fds.data(), fds.size(), 50);
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      // Reading goes on after the kill, so output still in the pipes is kept.
      killed = true;
    }
    if (n <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_fd) {
        ssize_t w = ::write(in_fd, to_send.data(), to_send.size());
        if (w > 0) to_send.remove_prefix(static_cast<std::size_t>(w));
        if (w < 0 || to_send.empty()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(p.fd);
        (p.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Still open when the child ended its outputs before taking all its input.
  if (in_fd >= 0) ::close(in_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed at the deadline keeps exit_code at -1 and reports signal 9.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace kivo::test
