#pragma once

// Runs the terminal-UI probe program with a pseudo-terminal as its standard
// input and standard error (or pipes instead), and its standard output on a pipe.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace kivo::test {

struct ProbeOptions {
  bool stdin_tty = true;                                 // else /dev/null
  bool stderr_tty = true;                                // else a pipe
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
  std::vector<std::string> unset;                        // removed from it
  std::string program;                                   // empty: the terminal-UI probe
  std::string cwd;                                       // empty: the test's own
};

class ProbeSession {
 public:
  explicit ProbeSession(std::vector<std::string> args, ProbeOptions options = {});
  ~ProbeSession();  // kills the probe if it still runs
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  // Wait until the terminal output (or the piped standard error) holds `text`
  // at or after byte `from`; false on time-out.
  bool wait_for(std::string_view text, std::size_t from = 0,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Type `keys` on the terminal.
  void send(std::string_view keys);
  void kill_with(int signal);
  // Wait for the probe to end and return its wait status.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // What the probe drew, with the terminal's "\r\n" turned back into "\n".
  std::string terminal() const;
  const std::string& raw_terminal() const { return m_terminal; }
  const std::string& out() const { return m_out; }
  // The terminal settings as the probe left them.
  termios settings() const;

 private:
  // Take what is readable, waiting at most `timeout_ms`.
  void pump(int timeout_ms);

  pid_t m_pid = -1;
  int m_master = -1;
  int m_slave = -1;
  int m_out_fd = -1;
  int m_err_fd = -1;
  std::string m_terminal;
  std::string m_out;
  bool m_exited = false;
  int m_status = 0;
};

}  // namespace kivo::test
