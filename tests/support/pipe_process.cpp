/*
 * Starts a child process with its three standard streams on pipes and lets a test talk to it line
 * by line. Standard output is read on demand by the caller's thread, while a separate thread
 * collects standard error, so a child that logs much cannot block on a full pipe. A status of -2
 * means the child has not been reaped yet; wait() replaces it with the exit code or -1, and the
 * destructor kills a child still at -2.
 */
#include "pipe_process.hpp"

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

std::vector<std::string> child_environment(const PipeProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // Comparing with "NAME=" keeps longer names apart: an override of PATH drops "PATH=/bin" but
    // not "PATH_EXTRA=1".
    for (const auto& [name, value] : options.env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

PipeProcess::PipeProcess(const std::string& program, const std::vector<std::string>& args,
                         const PipeProcessOptions& options) {
  // Everything that allocates is prepared before fork(), since the child of a process with several
  // threads may safely call little more than system calls. The pointer arrays refer into these
  // strings, which must not change until execve().
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The close-on-exec flag keeps these ends out of other children, where a stray copy would hold
  // back end-of-file. The dup2() copies on 0, 1 and 2 do not carry the flag and survive execve().
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  int file_in = -1;
  if (!options.stdin_file.empty()) {
    file_in = ::open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_in < 0) throw std::runtime_error("cannot open " + options.stdin_file.string());
  }
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // The folder is changed first, so a relative program path is resolved from there; execve()
    // does not search PATH. Exit code 126 means the folder could not be entered and 127 that the
    // program could not be started.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::dup2(file_in >= 0 ? file_in : in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must drop its copies of the child's ends, or reading the output would never reach
  // end-of-file.
  if (file_in >= 0) ::close(file_in);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  m_in = in_pipe[1];
  // With a file as standard input nobody reads the pipe; closing it turns write() into a no-op.
  if (file_in >= 0) close_input();
  m_out = out_pipe[0];
  int err_fd = err_pipe[0];
  m_err_reader = std::thread([this, err_fd] {
    char buf[4096];
    for (;;) {
      // Polled, so that the destructor can stop a reader whose pipe a grandchild keeps open.
      pollfd p{err_fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) break;
      // The stop flag counts only after 100 ms without data, so text already in the pipe is still
      // collected.
      if (r <= 0) {
        if (m_stop_err) break;
        continue;
      }
      ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(m_err_mutex);
      m_err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err_fd);
    m_err_done = true;
  });
}

PipeProcess::~PipeProcess() {
  close_input();
  // Only an unreaped child is killed, because the pid of a reaped one may already belong to
  // another process.
  if (m_status == -2 && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int st = 0;
    while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  // Gives the reader about two seconds (1000 times 2 ms) to reach end-of-file before it is told to
  // stop.
  for (int i = 0; !m_err_done && i < 1000; ++i) ::usleep(2000);
  m_stop_err = true;
  if (m_err_reader.joinable()) m_err_reader.join();
  if (m_out >= 0) ::close(m_out);
}

void PipeProcess::write(std::string_view text) {
  // A child that has already ended makes the write fail with EPIPE rather than
  // kill the test with SIGPIPE; what it would have read is then simply dropped.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  while (!text.empty() && m_in >= 0) {
    ssize_t n = ::write(m_in, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return;
    if (n <= 0) throw std::runtime_error("write to the child failed");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PipeProcess::close_input() {
  if (m_in >= 0) ::close(m_in);
  m_in = -1;
}

// Lines already buffered can still be read afterwards; once they are used up, read_line() returns
// nothing.
void PipeProcess::close_output() {
  if (m_out >= 0) ::close(m_out);
  m_out = -1;
  m_out_ended = true;
}

// The buffer is searched before the clock is checked, so a complete line is returned even with a
// timeout of zero. From "a\nb" it returns "a" and keeps "b", which without a newline is left for
// rest_of_output(). Timeout and end of output both give nullopt.
std::optional<std::string> PipeProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = m_out_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_out_buffer.substr(0, nl);
      m_out_buffer.erase(0, nl + 1);
      return line;
    }
    if (m_out_ended) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{m_out, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_out_ended = true;
      continue;
    }
    m_out_buffer.append(buf, static_cast<std::size_t>(n));
  }
}

void PipeProcess::signal(int signal) { ::kill(m_pid, signal); }

// Can be called again: the first result is kept. A child that outlives the timeout is killed and
// gives -1, as does one ended by a signal. Standard output is not read here, so a child with more
// output than the pipe holds never exits unless the test reads it first.
int PipeProcess::wait(std::chrono::milliseconds timeout) {
  if (m_status != -2) return m_status;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(m_pid, &st, WNOHANG);
    if (r == m_pid) break;
    if (r < 0 && errno != EINTR) return m_status = -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &st, 0);
      return m_status = -1;
    }
    ::usleep(2000);
  }
  m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return m_status;
}

// Reads until end-of-file without a timeout, so it blocks while the child or one of its own
// children keeps the output open.
std::string PipeProcess::rest_of_output() {
  while (!m_out_ended) {
    char buf[65536];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    m_out_buffer.append(buf, static_cast<std::size_t>(n));
  }
  m_out_ended = true;
  return std::exchange(m_out_buffer, {});
}

// Before wait() has a result this returns at once with what was collected so far; afterwards it
// waits up to about five seconds for the reader to finish.
std::string PipeProcess::error_text() {
  // A grandchild may hold the pipe open; give the reader a moment, not forever.
  for (int i = 0; m_status != -2 && !m_err_done && i < 2500; ++i) ::usleep(2000);
  std::lock_guard lock(m_err_mutex);
  return m_err;
}

}  // namespace kivo::test
