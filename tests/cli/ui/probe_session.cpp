/*
 * Starts a program on a pseudo-terminal and collects what it writes. The constructor forks and
 * executes it, keeping both ends of the terminal and the read ends of the pipes. Output is
 * gathered only while pump() runs, so wait_for() and wait() call it in a loop. Terminal output and
 * a piped standard error share m_terminal, while standard output goes to m_out. Call wait() before
 * looking at the final output or settings.
 */
#include "probe_session.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo::test {

namespace {

std::vector<std::string> merged_environment(const ProbeOptions& options) {
  const auto& extra = options.env;
  // Matches the name with its equals sign, so NO does not match NO_COLOR=1: "NO_" differs from
  // "NO=".
  auto names = [](const std::string& entry, const std::string& name) {
    return entry.compare(0, name.size() + 1, name + "=") == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool dropped = false;
    for (const auto& [name, value] : extra) dropped = dropped || names(entry, name);
    for (const auto& name : options.unset) dropped = dropped || names(entry, name);
    if (!dropped) env.push_back(entry);
  }
  // Added after the filter, so a name in both env and unset ends up set.
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

ProbeSession::ProbeSession(std::vector<std::string> args, ProbeOptions options) {
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 120;
  if (::openpty(&m_master, &m_slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (!options.stderr_tty && ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

  args.insert(args.begin(), options.program.empty() ? std::string(KIVO_CLI_UI_PROBE) : options.program);
  std::vector<char*> argv;
  // The pointers refer into args, which must not change from here on. Building both lists before
  // fork() leaves the child nothing to allocate.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = merged_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::setsid();
    // setsid() above makes the child a session leader, which TIOCSCTTY requires. _exit() skips the
    // exit handlers and stdio buffers copied from the test process.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::ioctl(m_slave, TIOCSCTTY, 0);
    int in = options.stdin_tty ? m_slave : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(options.stderr_tty ? m_slave : err_pipe[1], 2);
    ::closefrom(3);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  // Only with the write end closed here can the read end reach end of file once the probe is gone;
  // pump() and wait() depend on that.
  m_out_fd = out_pipe[0];
  if (!options.stderr_tty) {
    ::close(err_pipe[1]);
    m_err_fd = err_pipe[0];
  }
}

ProbeSession::~ProbeSession() {
  if (!m_exited && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  for (int fd : {m_master, m_slave, m_out_fd, m_err_fd})
    if (fd >= 0) ::close(fd);
}

void ProbeSession::pump(int timeout_ms) {
  std::vector<pollfd> fds;
  fds.push_back({m_master, POLLIN, 0});
  if (m_out_fd >= 0) fds.push_back({m_out_fd, POLLIN, 0});
  if (m_err_fd >= 0) fds.push_back({m_err_fd, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  for (auto& p : fds) {
    // A pipe whose writer is gone and whose data is used up reports POLLHUP without POLLIN;
    // skipping it would leave the pipe open for good.
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    char buf[4096];
    ssize_t n = ::read(p.fd, buf, sizeof buf);
    std::string& sink = p.fd == m_out_fd ? m_out : m_terminal;
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
    } else if (p.fd != m_master) {
      // End of a pipe: stop watching it.
      ::close(p.fd);
      (p.fd == m_out_fd ? m_out_fd : m_err_fd) = -1;
    }
  }
}

bool ProbeSession::wait_for(std::string_view text, std::size_t from, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (m_terminal.size() > from && m_terminal.find(text, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(20);
  }
}

void ProbeSession::send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(m_master, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ProbeSession::kill_with(int signal) { ::kill(m_pid, signal); }

int ProbeSession::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!m_exited) {
    // Reading while waiting keeps a probe with much output from blocking on a full pipe or
    // terminal buffer.
    pump(20);
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_exited = true;
    if (!m_exited && std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &m_status, 0);
      // The process is already reaped, so the destructor must not signal or await this pid again.
      m_exited = true;
      throw std::runtime_error("probe did not end in time; terminal so far:\n" + m_terminal);
    }
  }
  // The slave stays open here, so drain until nothing more comes.
  auto drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    std::size_t before = m_terminal.size() + m_out.size();
    pump(50);
    // Both pipes at end of file and one quiet round end the loop. A pipe still held open, say by a
    // child of the probe, is given up at the first quiet round after two seconds.
    if (m_terminal.size() + m_out.size() == before && m_out_fd < 0 && m_err_fd < 0) break;
    if (m_terminal.size() + m_out.size() == before && std::chrono::steady_clock::now() >= drain_until) break;
  }
  return m_status;
}

std::string ProbeSession::terminal() const {
  std::string out;
  for (std::size_t i = 0; i < m_terminal.size(); ++i) {
    // Only the pair is folded: "a\r\nb\rc" becomes "a\nb\rc", so the lone carriage return of a
    // redrawn line stays visible to the tests.
    if (m_terminal[i] == '\r' && i + 1 < m_terminal.size() && m_terminal[i + 1] == '\n') continue;
    out += m_terminal[i];
  }
  return out;
}

termios ProbeSession::settings() const {
  termios t{};
  ::tcgetattr(m_slave, &t);
  return t;
}

}  // namespace kivo::test
