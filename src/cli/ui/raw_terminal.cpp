#include "cli/ui/raw_terminal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "service/run/shutdown_signal.hpp"

namespace kivo::cli::ui {

namespace {

constexpr char k_hide_cursor[] = "\x1b[?25l";
constexpr char k_show_cursor[] = "\x1b[?25h";
// How long a lone Esc waits for the rest of an escape sequence.
constexpr int k_escape_wait_ms = 40;

// What the signal handler and the exit hook need; only async-signal-safe calls touch it there.
// The exit hook may run on another thread than the one that opened the terminal: the flag is
// an atomic (lock-free, so a handler may use it too), set after the saved settings it guards.
termios g_saved{};
std::atomic<int> g_raw_active{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Indexed by signal number, so that the handler finds its own without a search.
struct sigaction g_old_actions[NSIG] {};
std::once_flag g_exit_hook;

void raw_write(const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void restore_terminal() {
  // Whoever takes the flag restores, once: a signal during the exit hook finds nothing to do.
  if (g_raw_active.exchange(0) == 0) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  raw_write(k_show_cursor, sizeof k_show_cursor - 1);
}

void on_fatal_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  ::sigaction(sig, &g_old_actions[sig], nullptr);
  // Blocked until this handler returns, then delivered with the previous disposition.
  ::raise(sig);
  errno = saved_errno;
}

// The signals that stop a command (a closed terminal's SIGHUP among them) all
// leave the terminal as it was found.
void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : stop_signals()) sigaddset(&action.sa_mask, sig);
  for (int sig : stop_signals()) ::sigaction(sig, &action, &g_old_actions[sig]);
}

void remove_handlers() {
  for (int sig : stop_signals()) ::sigaction(sig, &g_old_actions[sig], nullptr);
}

std::size_t utf8_length(unsigned char lead) {
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

Result<std::unique_ptr<RawTerminal>> RawTerminal::open() {
  std::call_once(g_exit_hook, [] { std::atexit(restore_terminal); });
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return fail(Error::from_errno());
  termios raw = saved;
  // Output processing stays on: standard error may be this very terminal.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  // The handlers go in before the settings change, so no signal can leave the terminal raw.
  g_saved = saved;
  g_raw_active.store(1);
  install_handlers();
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    Error error = Error::from_errno();
    g_raw_active.store(0);
    remove_handlers();
    return fail(std::move(error));
  }
  raw_write(k_hide_cursor, sizeof k_hide_cursor - 1);
  return std::unique_ptr<RawTerminal>(new RawTerminal());
}

RawTerminal::~RawTerminal() {
  restore_terminal();
  remove_handlers();
}

Result<bool> RawTerminal::fill(int timeout_ms) {
  for (;;) {
    if (timeout_ms >= 0) {
      pollfd pfd{STDIN_FILENO, POLLIN, 0};
      int r = ::poll(&pfd, 1, timeout_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno());
      }
      if (r == 0) return false;
    }
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno());
    }
    if (n == 0) return fail("Terminal input ended.");
    m_buffer.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

Result<Key> RawTerminal::read_key() {
  if (m_buffer.empty()) {
    auto r = fill(-1);
    if (!r) return fail(r.error());
  }
  auto take = [this](std::size_t n) { m_buffer.erase(0, n); };
  auto lead = static_cast<unsigned char>(m_buffer[0]);

  if (lead == 0x1b) {
    if (m_buffer.size() == 1) {
      auto r = fill(k_escape_wait_ms);
      if (!r) return fail(r.error());
    }
    if (m_buffer.size() == 1 || (m_buffer[1] != '[' && m_buffer[1] != 'O')) {
      take(1);
      return Key{KeyCode::escape, {}};
    }
    // A control sequence: read up to its final byte.
    std::size_t end = 2;
    for (;;) {
      if (end >= m_buffer.size()) {
        auto r = fill(k_escape_wait_ms);
        if (!r) return fail(r.error());
        if (!*r) break;
        continue;
      }
      auto b = static_cast<unsigned char>(m_buffer[end]);
      if (b >= 0x40 && b <= 0x7E) break;
      ++end;
    }
    if (end >= m_buffer.size()) {
      take(m_buffer.size());
      return Key{KeyCode::other, {}};
    }
    char final_byte = m_buffer[end];
    take(end + 1);
    switch (final_byte) {
      case 'A': return Key{KeyCode::up, {}};
      case 'B': return Key{KeyCode::down, {}};
      case 'C': return Key{KeyCode::right, {}};
      case 'D': return Key{KeyCode::left, {}};
      default: return Key{KeyCode::other, {}};
    }
  }

  switch (lead) {
    case 0x03: take(1); return Key{KeyCode::interrupt, {}};
    case '\r':
    case '\n': take(1); return Key{KeyCode::enter, {}};
    case ' ': take(1); return Key{KeyCode::space, " "};
    case 0x7f:
    case 0x08: take(1); return Key{KeyCode::backspace, {}};
    default: break;
  }
  if (lead < 0x20) {
    take(1);
    return Key{KeyCode::other, {}};
  }
  std::size_t len = utf8_length(lead);
  while (m_buffer.size() < len) {
    auto r = fill(k_escape_wait_ms);
    if (!r) return fail(r.error());
    if (!*r) break;
  }
  len = std::min(len, m_buffer.size());
  Key key{KeyCode::character, m_buffer.substr(0, len)};
  take(len);
  return key;
}

}  // namespace kivo::cli::ui
