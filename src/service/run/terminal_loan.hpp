#pragma once

// Handing the terminal to a child that runs in a process group of its own, as
// a shell does with a job in the foreground: the child may read the terminal,
// Ctrl+C and Ctrl+Z reach it, and this process takes the terminal back when
// the child ends or stops.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

namespace kivo {

class TerminalLoan {
 public:
  // Make `group` the foreground group of the terminal on standard input, when
  // that terminal is this process's own and this process is in its
  // foreground; otherwise the loan does nothing. `group` is continued, in
  // case it stopped at a read before it had the terminal.
  explicit TerminalLoan(pid_t group);
  // Take the terminal back when the group still has it.
  ~TerminalLoan();
  TerminalLoan(const TerminalLoan&) = delete;
  TerminalLoan& operator=(const TerminalLoan&) = delete;

  bool active() const { return m_fd >= 0; }

  // Follow the stops of `child` (the leader of the group) for as long as it
  // runs: when it is suspended (Ctrl+Z), take the terminal back and suspend
  // this process too; when this process is continued in the foreground, give
  // the terminal back and continue the group. Never completes by itself.
  boost::asio::awaitable<void> follow_stops(pid_t child);

 private:
  void after_stop(int signal);
  int m_fd = -1;
  pid_t m_group = 0;
  pid_t m_own_group = 0;
};

}  // namespace kivo
