#pragma once

// Child processes: started with an explicit argument list (never through a
// shell), optionally in a process group of their own so that a kill reaches
// everything they started, waited for without blocking the runtime, and always
// reaped, also when nobody waits for them.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"
#include "service/util/join_handle.hpp"

namespace kivo::process {

namespace fs = std::filesystem;

enum class Stdio : std::uint8_t { inherit, null, pipe };
enum class Group : std::uint8_t { own, inherit };

// One command line with its working directory, environment and standard streams.
struct Command {
  std::string program;  // a path, or a bare name looked up through the child's PATH
  std::vector<std::string> args;
  std::optional<fs::path> cwd;
  Stdio in = Stdio::null;  // pipe reads as empty, like null
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  Group group = Group::own;
  // Variables set on top of the inherited environment, in order.
  std::vector<std::pair<std::string, std::string>> env;

  Command() = default;
  explicit Command(std::string program_, std::vector<std::string> args_ = {})
      : program(std::move(program_)), args(std::move(args_)) {}
  Command& set_env(std::string name, std::string value);
  // The PATH the child sees: its own setting, else the process's; absent when unset.
  std::optional<std::string> path_value() const;
  // The program and its arguments joined by single spaces, for messages.
  std::string display() const;
};

// How a child ended: an exit code or a signal.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code && *code == 0; }
  // The exit code; 1 for a child ended by a signal.
  int code_or_one() const { return code ? *code : 1; }
};

// The parent's end of a pipe; closed on destruction.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : m_fd(fd) {}
  Pipe(Pipe&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Pipe& operator=(Pipe&& other) noexcept;
  ~Pipe();
  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd = -1;
};

// A started child. Dropping one that was not waited for kills it (its whole
// group when it has its own) and reaps it in the background.
class Child {
 public:
  // Start `command`; the system's error when it cannot be started.
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  int pid() const { return m_pid; }
  Pipe take_stdout() { return std::move(m_stdout); }
  Pipe take_stderr() { return std::move(m_stderr); }

  // Block the calling thread until the child ends.
  Result<ExitStatus> wait_blocking();
  // What a wait does, once the child has ended, with the processes it left in
  // its own group (a background job that still holds its output pipes, say).
  enum class AtExit : std::uint8_t { keep_group, kill_group };
  // Wait for the end without holding a thread. Cancelling the awaiting
  // operation (its cancellation slot) ends the wait with an error and leaves
  // the child running.
  boost::asio::awaitable<Result<ExitStatus>> wait(AtExit at_exit = AtExit::keep_group);
  // SIGKILL to the child's group (or the child alone); nothing once reaped.
  void kill();
  // Stop owning the child: it keeps running and is reaped in the background.
  void detach();

 private:
  Child() = default;
  void reset();
  int m_pid = -1;
  int m_pidfd = -1;
  bool m_own_group = false;
  Pipe m_stdout;
  Pipe m_stderr;
};

// Start `command` and block until it ends.
Result<ExitStatus> run_and_wait(const Command& command);

struct CapturedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};
// Start `command` with standard output and error captured (both drained at
// once), block until it ends and the pipes are closed.
Result<CapturedOutput> run_captured(Command command);

// Start `command` without waiting for it; it is still reaped when it ends.
Status spawn_detached(const Command& command);

// Where `name` is found through `path_value` (":"-separated; empty entries
// mean the current directory; unset means "/bin:/usr/bin"), as exec would.
std::optional<fs::path> find_in_path(std::string_view name, const std::optional<std::string>& path_value);

// What read_lines does with a line that is not valid UTF-8.
enum class InvalidLines : std::uint8_t {
  stop,     // pass no more lines on
  replace,  // pass it on with every invalid sequence replaced by U+FFFD
};

// The most one line may hold in memory; a longer line is passed on in pieces of
// about this size, each cut between two UTF-8 sequences.
inline constexpr std::size_t k_max_line_bytes = std::size_t{1} << 20;

// Read `pipe` to its end, passing each line to `on_line` without its line feed
// and a carriage return before it; a last line without a line feed counts.
// Once `on_line` returns false no more lines are passed on, but the pipe is
// still drained to its end so that the writer never blocks or breaks.
boost::asio::awaitable<void> read_lines(Pipe pipe, std::function<bool(std::string_view line)> on_line,
                                        InvalidLines invalid = InvalidLines::stop);

// Tasks of their own, for the forwarders of a child's output.
using kivo::JoinHandle;
using kivo::start_task;

}  // namespace kivo::process
