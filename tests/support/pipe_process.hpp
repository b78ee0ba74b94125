#pragma once

// A child program with live pipes on its standard streams: write lines to it,
// read its output line by line with a deadline, end its input, signal it and
// wait for it. For servers that talk over standard input and output.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::test {

struct PipeProcessOptions {
  std::filesystem::path cwd;                             // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
  std::filesystem::path stdin_file;                      // read standard input from this file instead of a pipe
};

class PipeProcess {
 public:
  // Start `program` with `args`; throws when it cannot be started.
  PipeProcess(const std::string& program, const std::vector<std::string>& args, const PipeProcessOptions& options = {});
  // Kill the child if it still runs, and reap it.
  ~PipeProcess();
  PipeProcess(const PipeProcess&) = delete;
  PipeProcess& operator=(const PipeProcess&) = delete;

  // Write `text` to the child's standard input as it is (dropped once the child has closed it).
  void write(std::string_view text);
  // Close the child's standard input.
  void close_input();
  // Stop reading the child's standard output and close it, as `| head` does once it has its lines.
  void close_output();
  // The next line of standard output without its "\n"; absent at the end of the
  // output or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Send `signal` to the child.
  void signal(int signal);
  // Wait for the exit status (-1 after a signal, or when `timeout` passes and the child is killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything read of standard output after the last line handed out, once the child has ended.
  std::string rest_of_output();
  // What the child wrote to standard error so far (all of it, once the child has ended).
  std::string error_text();
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_out_buffer;
  bool m_out_ended = false;
  int m_status = -2;
  std::thread m_err_reader;
  std::mutex m_err_mutex;
  std::string m_err;
  std::atomic<bool> m_err_done{false};
  std::atomic<bool> m_stop_err{false};
};

}  // namespace kivo::test
