#include "service/util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/fs.hpp"
#include "service/util/text.hpp"
#include "service/util/unique_fd.hpp"

extern char** environ;

namespace kivo::process {

namespace asio = boost::asio;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view k_default_path = "/bin:/usr/bin";

Error errno_error(int code) { return Error::from_code(std::error_code(code, std::generic_category())); }

std::optional<ExitStatus> status_from_wait(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw), std::nullopt};
  if (WIFSIGNALED(raw)) return ExitStatus{std::nullopt, WTERMSIG(raw)};
  return std::nullopt;
}

// Wait for `pid` on a thread of its own, so that a child nobody waits for
// never stays a zombie.
void reap_in_background(pid_t pid) {
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != 0) return;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // The descriptor comes with close-on-exec set.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> build_environment(const Command& command) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool overridden = false;
    for (const auto& [key, value] : command.env) {
      if (key == name) overridden = true;
    }
    if (!overridden) out.emplace_back(entry);
  }
  // Later settings of the same name win.
  for (std::size_t i = 0; i < command.env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < command.env.size(); ++j) {
      if (command.env[j].first == command.env[i].first) later = true;
    }
    if (!later) out.push_back(command.env[i].first + "=" + command.env[i].second);
  }
  return out;
}


#if defined(__linux__)
// Every child is started from this one thread, which lives as long as the
// process: a child asks (PR_SET_PDEATHSIG) to be killed when the thread that
// started it ends, and a pool thread that started one may end long before us.
class SpawnThread {
 public:
  static SpawnThread& instance() {
    static SpawnThread* one = new SpawnThread;  // never destroyed: its thread never ends
    return *one;
  }
  void run(const std::function<void()>& job) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back([&] {
        job();
        done.set_value();
      });
    }
    m_wake.notify_one();
    finished.wait();
  }

 private:
  SpawnThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(m_mutex);
          m_wake.wait(lock, [&] { return !m_jobs.empty(); });
          job = std::move(m_jobs.front());
          m_jobs.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
};

// What the forked child needs, all made before the fork: between fork and
// exec it only makes system calls.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd = nullptr;
  int fds[3] = {-1, -1, -1};  // what becomes 0, 1, 2; -1 to keep the inherited one
  bool own_group = false;
  pid_t parent = -1;
  int report = -1;  // the write end of a close-on-exec pipe for exec's errno
};

[[noreturn]] void child_after_fork(const ChildSetup& c) {
  auto give_up = [&](int code) {
    while (::write(c.report, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };
  // Killed with kivo-devtool; and if it is already gone, not started at all.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
  if (::getppid() != c.parent) ::_exit(127);
  if (c.own_group && ::setpgid(0, 0) != 0) give_up(errno);
  for (int target = 0; target < 3; ++target) {
    if (c.fds[target] < 0) continue;
    // Already in place (a closed standard stream was reopened there): only keep it open across exec.
    if (c.fds[target] == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(c.fds[target], target) < 0)
      give_up(errno);
  }
  // Only the three standard streams go on (and the report pipe, closed by exec).
  if (c.report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(c.report - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(c.report + 1), ~0u, 0u);
  if (c.cwd && ::chdir(c.cwd) != 0) give_up(errno);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(c.program, c.argv, c.envp);
  give_up(errno);
  ::_exit(127);  // not reached: give_up ends the process, which g++ cannot tell from its type
}

// Fork and exec as `setup` says; the pid, or the errno of what failed.
Result<pid_t> fork_exec(ChildSetup setup) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_error(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  setup.report = report_write.get();
  setup.parent = ::getpid();
  pid_t pid = -1;
  int fork_errno = 0;
  SpawnThread::instance().run([&] {
    pid = ::fork();
    if (pid == 0) child_after_fork(setup);
    if (pid < 0) fork_errno = errno;
  });
  report_write.reset();
  if (pid < 0) return fail(errno_error(fork_errno));
  int code = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  report_read.reset();
  if (n == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(errno_error(code));
  }
  return pid;
}
#endif
}  // namespace

// ---- Command ----

Command& Command::set_env(std::string name, std::string value) {
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::optional<std::string> Command::path_value() const {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->first == "PATH") return it->second;
  }
  if (const char* p = std::getenv("PATH")) return std::string(p);
  return std::nullopt;
}

std::string Command::display() const {
  std::string out = program;
  for (const auto& a : args) out += " " + a;
  return out;
}

// ---- Pipe ----

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

Pipe::~Pipe() {
  if (m_fd >= 0) ::close(m_fd);
}

// ---- lookup ----

std::optional<fs::path> find_in_path(std::string_view name, const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return fs::path(name);
  std::string_view path = path_value ? std::string_view(*path_value) : k_default_path;
  std::size_t start = 0;
  for (;;) {
    auto colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / fs::path(name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// ---- Child ----

namespace {

// The program to exec: a name without a slash is looked up in the command's PATH.
Result<fs::path> resolve_program(const Command& command) {
  if (command.program.find('/') == std::string::npos) {
    auto found = find_in_path(command.program, command.path_value());
    if (!found) return fail(errno_error(ENOENT));
    return std::move(*found);
  }
  fs::path program = command.program;
  // The child changes directory before exec; a relative program stays
  // relative to our own directory.
  if (program.is_relative()) {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (!ec) program = cwd / program;
  }
  return program;
}

// The pipes a child's output goes to; both ends unset for a stream not piped.
struct OutputPipes {
  UniqueFd out_read, out_write;
  UniqueFd err_read, err_write;
};

// 0, or the errno of the failed pipe.
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
#if defined(__linux__)
  // Atomically close-on-exec: a child spawned by another thread meanwhile
  // must not inherit the write end and hold our reader open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#else
  if (::pipe(fds) != 0) return errno;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return 0;
}

Result<OutputPipes> open_output_pipes(const Command& command) {
  OutputPipes pipes;
  int code = 0;
  if (command.out == Stdio::pipe) code = make_pipe(pipes.out_read, pipes.out_write);
  if (code == 0 && command.err == Stdio::pipe) code = make_pipe(pipes.err_read, pipes.err_write);
  if (code != 0) return fail(errno_error(code));
  return pipes;
}

// argv and envp for exec, with the strings they point into. Built in place and
// never moved, so the pointers stay good.
struct ExecArgs {
  std::vector<std::string> argv_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecArgs(const Command& command) : env_store(build_environment(command)) {
    argv_store.push_back(command.program);
    for (const auto& a : command.args) argv_store.push_back(a);
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
};

#if defined(__linux__)
// Forked rather than posix_spawn'ed: the child must ask to die with us before it execs.
Result<pid_t> start_child(const Command& command, const fs::path& program, const ExecArgs& args,
                          const OutputPipes& pipes) {
  // Nothing is ever written to a child: its input is empty unless inherited.
  UniqueFd null_in, null_out;
  if (command.in != Stdio::inherit) {
    null_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) return fail(errno_error(errno));
  }
  if (command.out == Stdio::null || command.err == Stdio::null) {
    null_out.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_out) return fail(errno_error(errno));
  }
  auto target = [&](Stdio how, const UniqueFd& pipe_end) {
    return how == Stdio::pipe ? pipe_end.get() : how == Stdio::null ? null_out.get() : -1;
  };
  ChildSetup setup{program.c_str(), args.argv.data(), args.envp.data()};
  const std::string cwd_text = command.cwd ? command.cwd->string() : std::string();
  if (command.cwd) setup.cwd = cwd_text.c_str();
  setup.fds[0] = null_in.get();
  setup.fds[1] = target(command.out, pipes.out_write);
  setup.fds[2] = target(command.err, pipes.err_write);
  setup.own_group = command.group == Group::own;
  return fork_exec(setup);
}
#else
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The child's standard streams, and nothing else, as `command` says.
void add_stream_actions(const Command& command, const OutputPipes& pipes, posix_spawn_file_actions_t& fa) {
  // Nothing is ever written to a child: its input is empty unless inherited.
  if (command.in != Stdio::inherit) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  switch (command.out) {
    case Stdio::null: posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0); break;
    case Stdio::pipe: posix_spawn_file_actions_adddup2(&fa, pipes.out_write.get(), 1); break;
    case Stdio::inherit: break;
  }
  switch (command.err) {
    case Stdio::null: posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0); break;
    case Stdio::pipe: posix_spawn_file_actions_adddup2(&fa, pipes.err_write.get(), 2); break;
    case Stdio::inherit: break;
  }
  // A child gets its three standard streams and nothing else. Descriptors
  // without close-on-exec (Asio's sockets, a listener among them) would
  // otherwise outlive us in any child that lingers: an engine, a dev server,
  // a build daemon would keep our ports bound and our pipes open.
#if defined(__APPLE__)
  // Every descriptor no file action names is closed (POSIX_SPAWN_CLOEXEC_DEFAULT below).
  if (command.in == Stdio::inherit) posix_spawn_file_actions_addinherit_np(&fa, 0);
  if (command.out == Stdio::inherit) posix_spawn_file_actions_addinherit_np(&fa, 1);
  if (command.err == Stdio::inherit) posix_spawn_file_actions_addinherit_np(&fa, 2);
#else
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&fa, command.cwd->c_str());
}

void set_spawn_attributes(const Command& command, posix_spawnattr_t& attr) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (command.group == Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Signals this process ignores (SIGPIPE, say) start out with their defaults.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
}

Result<pid_t> start_child(const Command& command, const fs::path& program, const ExecArgs& args,
                          const OutputPipes& pipes) {
  FileActions fa;
  add_stream_actions(command, pipes, fa.actions);
  SpawnAttr sa;
  set_spawn_attributes(command, sa.attr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, args.argv.data(), args.envp.data());
  if (rc != 0) return fail(errno_error(rc));
  return pid;
}
#endif

}  // namespace

Result<Child> Child::spawn(const Command& command) {
  auto program = resolve_program(command);
  if (!program) return fail(std::move(program.error()));
  auto pipes = open_output_pipes(command);
  if (!pipes) return fail(std::move(pipes.error()));
  const ExecArgs args(command);
  auto pid = start_child(command, *program, args, *pipes);
  // The child's ends belong to the child alone.
  pipes->out_write.reset();
  pipes->err_write.reset();
  if (!pid) return fail(std::move(pid.error()));

  Child child;
  child.m_pid = *pid;
  child.m_pidfd = open_pidfd(*pid);
  child.m_own_group = command.group == Group::own;
  child.m_stdout = Pipe(pipes->out_read.release());
  child.m_stderr = Pipe(pipes->err_read.release());
  return child;
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_own_group(other.m_own_group),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    m_pid = std::exchange(other.m_pid, -1);
    m_pidfd = std::exchange(other.m_pidfd, -1);
    m_own_group = other.m_own_group;
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
  }
  return *this;
}

Child::~Child() { reset(); }

void Child::reset() {
  if (m_pid > 0) {
    kill();
    reap_in_background(m_pid);
    m_pid = -1;
  }
  if (m_pidfd >= 0) {
    ::close(m_pidfd);
    m_pidfd = -1;
  }
}

void Child::kill() {
  if (m_pid <= 0) return;
  // The child is not reaped yet, so neither its pid nor its group id can
  // have been handed to another process.
  if (m_own_group) ::kill(-m_pid, SIGKILL);
  ::kill(m_pid, SIGKILL);
}

void Child::detach() {
  if (m_pid > 0) reap_in_background(m_pid);
  m_pid = -1;
  if (m_pidfd >= 0) {
    ::close(m_pidfd);
    m_pidfd = -1;
  }
}

Result<ExitStatus> Child::wait_blocking() {
  if (m_pid <= 0) return fail("the child process was already waited for");
  for (;;) {
    int raw = 0;
    pid_t got = ::waitpid(m_pid, &raw, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno());
    }
    auto st = status_from_wait(raw);
    if (!st) continue;
    m_pid = -1;
    return *st;
  }
}

asio::awaitable<Result<ExitStatus>> Child::wait(AtExit at_exit) {
  if (m_pid <= 0) co_return fail("the child process was already waited for");
  auto ex = co_await asio::this_coro::executor;
  const bool end_group = at_exit == AtExit::kill_group && m_own_group;
  auto try_reap = [this, end_group]() -> std::optional<Result<ExitStatus>> {
    if (end_group) {
      // Look without reaping: while the child is a zombie its pid, and so its
      // group id, cannot be handed to another process, so the kill reaches
      // only what the child left behind.
      siginfo_t info{};
      int r;
      do {
        r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return Result<ExitStatus>(fail(Error::from_errno()));
      if (info.si_pid == 0) return std::nullopt;
      ::kill(-m_pid, SIGKILL);
    }
    for (;;) {
      int raw = 0;
      pid_t got = ::waitpid(m_pid, &raw, WNOHANG);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Result<ExitStatus>(fail(Error::from_errno()));
      if (got == 0) return std::nullopt;
      auto st = status_from_wait(raw);
      if (!st) return std::nullopt;
      m_pid = -1;
      return Result<ExitStatus>(*st);
    }
  };
  if (m_pidfd >= 0) {
    int fd = ::fcntl(m_pidfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) co_return fail(Error::from_errno());
    asio::posix::stream_descriptor sd(ex, fd);
    for (;;) {
      auto done = try_reap();
      if (done) co_return std::move(*done);
      auto [ec] = co_await sd.async_wait(asio::posix::descriptor_base::wait_read, nothrow);
      if (ec) co_return fail(Error::from_code(ec));
    }
  }
  // Without a process descriptor, look again every few milliseconds.
  asio::steady_timer timer(ex);
  for (;;) {
    auto done = try_reap();
    if (done) co_return std::move(*done);
    timer.expires_after(std::chrono::milliseconds(10));
    auto [ec] = co_await timer.async_wait(nothrow);
    if (ec) co_return fail(Error::from_code(ec));
  }
}

// ---- one-shot helpers ----

Result<ExitStatus> run_and_wait(const Command& command) {
  auto child = Child::spawn(command);
  if (!child) return fail(std::move(child.error()));
  return child->wait_blocking();
}

Result<CapturedOutput> run_captured(Command command) {
  command.out = Stdio::pipe;
  command.err = Stdio::pipe;
  auto child = Child::spawn(command);
  if (!child) return fail(std::move(child.error()));
  Pipe out = child->take_stdout();
  Pipe err = child->take_stderr();
  CapturedOutput result;
  std::array<char, 8192> buf;
  while (out.is_open() || err.is_open()) {
    pollfd fds[2];
    nfds_t n = 0;
    Pipe* owners[2];
    std::string* sinks[2];
    if (out.is_open()) {
      fds[n] = {out.fd(), POLLIN, 0};
      owners[n] = &out;
      sinks[n++] = &result.out;
    }
    if (err.is_open()) {
      fds[n] = {err.fd(), POLLIN, 0};
      owners[n] = &err;
      sinks[n++] = &result.err;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno());
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        *owners[i] = Pipe();
        continue;
      }
      sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
    }
  }
  auto status = child->wait_blocking();
  if (!status) return fail(std::move(status.error()));
  result.status = *status;
  return result;
}

Status spawn_detached(const Command& command) {
  auto child = Child::spawn(command);
  if (!child) return fail(std::move(child.error()));
  child->detach();
  return {};
}

// ---- reading lines ----

namespace {

// Where a piece of an overlong line may end: before a trailing carriage return (it
// may belong to the line feed still to come) and before a UTF-8 sequence that the
// next read completes, so that each piece decodes on its own.
std::size_t piece_end(std::string_view line) {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\r') --end;
  // A lead byte among the last three whose sequence runs past the end is held back.
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    auto b = static_cast<unsigned char>(line[end - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back) end -= back;
    break;
  }
  return end == 0 ? line.size() : end;
}

}  // namespace

asio::awaitable<void> read_lines(Pipe pipe, std::function<bool(std::string_view line)> on_line,
                                 InvalidLines invalid) {
  if (!pipe.is_open()) co_return;
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor sd(ex, pipe.release());
  std::array<char, 8192> buf;
  // Only the unfinished line is kept, and only up to k_max_line_bytes: every
  // byte read is looked at once.
  std::string pending;
  bool forwarding = true;
  auto deliver = [&](std::string_view line) {
    if (is_valid_utf8(line)) {
      if (!on_line(line)) forwarding = false;
    } else if (invalid == InvalidLines::stop || !on_line(utf8_lossy(line))) {
      forwarding = false;
    }
  };
  auto deliver_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    deliver(line);
  };
  for (;;) {
    auto [ec, n] = co_await sd.async_read_some(asio::buffer(buf), nothrow);
    std::string_view chunk(buf.data(), forwarding ? n : 0);
    while (forwarding && !chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        chunk = {};
        if (pending.size() >= k_max_line_bytes) {
          const std::size_t cut = piece_end(pending);
          deliver(std::string_view(pending).substr(0, cut));
          pending.erase(0, cut);
        }
        break;
      }
      if (pending.empty()) {
        deliver_line(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        deliver_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (!forwarding) pending = std::string();
    if (ec) break;  // end of stream or a read error
  }
  if (forwarding && !pending.empty()) deliver(pending);
}

}  // namespace kivo::process
