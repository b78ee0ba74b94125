#include "service/run/terminal_loan.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

namespace asio = boost::asio;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// A process outside the terminal's foreground that sets it is stopped with
// SIGTTOU unless the signal is blocked: blocked only around the call, in the
// calling thread.
void set_foreground(int fd, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  (void)::tcsetpgrp(fd, group);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

TerminalLoan::TerminalLoan(pid_t group) : m_group(group), m_own_group(::getpgrp()) {
  if (group <= 0 || !::isatty(0) || ::tcgetpgrp(0) != m_own_group) return;
  m_fd = 0;
  set_foreground(m_fd, m_group);
  ::kill(-m_group, SIGCONT);
}

TerminalLoan::~TerminalLoan() {
  if (m_fd >= 0 && ::tcgetpgrp(m_fd) == m_group) set_foreground(m_fd, m_own_group);
}

void TerminalLoan::after_stop(int signal) {
  bool child_has_terminal = ::tcgetpgrp(m_fd) == m_group;
  if ((signal == SIGTTIN || signal == SIGTTOU) && child_has_terminal) {
    // It read before the terminal was handed over.
    ::kill(-m_group, SIGCONT);
    return;
  }
  // Suspended: suspend with it, as the user asked of the job. The shell sees
  // this process stop and takes the terminal; when it continues this process
  // in the foreground, the child gets the terminal back.
  if (child_has_terminal) set_foreground(m_fd, m_own_group);
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &old);
  sigset_t tstp, mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &mask);
  // Delivered to this thread before raise returns: it returns once continued.
  // (A process group without a shell above it discards the stop.)
  ::raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGTSTP, &old, nullptr);
  if (::tcgetpgrp(m_fd) == m_own_group) set_foreground(m_fd, m_group);
  ::kill(-m_group, SIGCONT);
}

asio::awaitable<void> TerminalLoan::follow_stops(pid_t child) {
  auto ex = co_await asio::this_coro::executor;
  asio::signal_set children(ex);
  boost::system::error_code ec;
  if (active()) children.add(SIGCHLD, ec);
  if (!active() || ec) {
    asio::steady_timer never(ex, asio::steady_timer::time_point::max());
    co_await never.async_wait(nothrow);
    co_return;
  }
  for (;;) {
    // Stops only: the exit stays for the child's own wait.
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOHANG) != 0 || info.si_pid != child) break;
      after_stop(info.si_status);
    }
    auto [wec, sig] = co_await children.async_wait(nothrow);
    if (wec) co_return;
  }
}

}  // namespace kivo
