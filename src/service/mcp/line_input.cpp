#include "service/mcp/line_input.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/text.hpp"

namespace kivo {

namespace asio = boost::asio;

using EndHandler = asio::any_completion_handler<void(McpInputEnd)>;

namespace {

constexpr std::size_t k_read_size = 64 * 1024;

}  // namespace

struct McpInputState {
  explicit McpInputState(asio::any_io_executor e) : ex(std::move(e)) {}

  asio::any_io_executor ex;
  // Held while a line is handed on, so that the end is never seen in the middle of one.
  std::mutex mutex;
  std::function<void(std::string)> on_line;
  std::optional<McpInputEnd> end;
  std::optional<EndHandler> waiter;
  std::optional<asio::any_io_executor> waiter_executor;
  // The readiness watch of a pipe, socket or terminal; used on `ex` only.
  std::optional<asio::posix::stream_descriptor> readiness;

  // Record the end (the first one counts) and complete a waiting `ended`. Called with `mutex`
  // held; returns with it released when a waiter was completed, which may end and free this
  // state on another thread: a caller touches it again only through a reference of its own.
  void finish(McpInputEnd how, std::unique_lock<std::mutex>& lock) {
    if (!end) end = how;
    if (!waiter) return;
    auto handler = std::move(*waiter);
    auto ex = std::move(*waiter_executor);
    waiter.reset();
    waiter_executor.reset();
    McpInputEnd result = *end;
    lock.unlock();
    asio::post(ex, [h = std::move(handler), result]() mutable { std::move(h)(result); });
  }

  bool ended() {
    std::lock_guard lock(mutex);
    return end.has_value();
  }
};

namespace {

// Hand on one line without its terminator; false when reading should stop (the
// input has ended, or the line is not valid UTF-8, which ends it).
bool deliver_line(McpInputState& s, std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::unique_lock lock(s.mutex);
  if (s.end) return false;
  if (!is_valid_utf8(text)) return false;
  s.on_line(std::move(text));
  return true;
}

// The bytes read so far, cut into lines. Each byte is searched for a line end
// once, however long the line grows.
class LineSplitter {
 public:
  // Add `bytes` and deliver the lines they complete; false when reading should stop.
  bool feed(McpInputState& s, const char* bytes, std::size_t n) {
    m_pending.append(bytes, n);
    std::size_t start = 0;
    bool go_on = true;
    for (std::size_t nl; go_on && (nl = m_pending.find('\n', m_scanned)) != std::string::npos;) {
      if (start == 0 && nl + 1 == m_pending.size()) {
        // The whole buffer is one line: hand it over without a copy.
        std::string line = std::move(m_pending);
        line.pop_back();
        m_pending.clear();
        m_scanned = 0;
        return deliver_line(s, std::move(line));
      }
      go_on = deliver_line(s, m_pending.substr(start, nl - start));
      start = nl + 1;
      m_scanned = start;
    }
    if (!go_on) return false;
    m_pending.erase(0, start);
    m_scanned = m_pending.size();
    return true;
  }
  // The end of the input: a last line without a terminator still counts.
  void finish(McpInputState& s) {
    if (!m_pending.empty()) (void)deliver_line(s, std::move(m_pending));
    m_pending.clear();
  }

 private:
  std::string m_pending;
  std::size_t m_scanned = 0;  // bytes of m_pending known to hold no line end
};

// A pipe, socket or terminal can be waited on; a file or a device such as
// /dev/null is always ready, and a read of it never waits.
bool can_wait_on(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd) == 1;
}

// How many bytes a read of `fd` returns at once without waiting; 0 when none
// are counted, -1 when the descriptor is at its end or in error.
long readable_now(int fd) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) == 0 && available > 0) return available;
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  // Ready with nothing counted: a read reports the end or the error.
  return -1;
}

// Read `fd` on the event loop: wait until it is readable, then read what it
// holds without ever blocking (the descriptor's own mode is left as it is:
// other processes may share it). The standard input is never read on a thread
// of its own, so a line and the call it carries stay on the loop.
asio::awaitable<void> read_on_loop(std::shared_ptr<McpInputState> state, int fd, bool waitable) {
  constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
  std::vector<char> buffer(k_read_size);
  LineSplitter lines;
  bool at_end = false;
  // True once a read took everything the descriptor held: the next bytes then
  // come with a readiness event of their own, so the loop waits at once.
  bool drained = false;
  while (!state->ended()) {
    std::size_t want = buffer.size();
    if (waitable) {
      long now = drained ? 0 : readable_now(fd);
      if (now == 0) {
        drained = false;
        auto [ec] = co_await state->readiness->async_wait(asio::posix::stream_descriptor::wait_read, nothrow);
        if (ec) break;  // cancelled: the input was interrupted
        continue;
      }
      if (now > 0) want = std::min(want, static_cast<std::size_t>(now));
      drained = now > 0 && static_cast<std::size_t>(now) <= buffer.size();
    }
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error counts as the end of the input, as the end itself does.
      at_end = n == 0;
      break;
    }
    if (static_cast<std::size_t>(n) < want) drained = false;
    if (!lines.feed(*state, buffer.data(), static_cast<std::size_t>(n))) break;
    // Let the calls already started run between two reads of a long burst.
    if (!drained) co_await asio::post(state->ex, asio::use_awaitable);
  }
  if (at_end) lines.finish(*state);
  state->readiness.reset();
  std::unique_lock lock(state->mutex);
  state->finish(McpInputEnd::end_of_input, lock);
}

}  // namespace

McpLineInput::McpLineInput(asio::any_io_executor ex, int fd, std::function<void(std::string)> on_line)
    : m_state(std::make_shared<McpInputState>(ex)) {
  m_state->on_line = std::move(on_line);
  bool waitable = can_wait_on(fd);
  if (waitable) {
    // A copy of the descriptor for the readiness watch, which closes it.
    int watched = ::dup(fd);
    boost::system::error_code ec;
    if (watched >= 0) {
      m_state->readiness.emplace(ex);
      m_state->readiness->assign(watched, ec);
      if (ec) {
        ::close(watched);
        m_state->readiness.reset();
      }
    }
    // Without a watch the reads fall back to waiting in place.
    waitable = m_state->readiness.has_value();
  }
  asio::co_spawn(ex, read_on_loop(m_state, fd, waitable), asio::detached);
}

McpLineInput::~McpLineInput() {
  interrupt();
  std::unique_lock lock(m_state->mutex);
  // What the handler holds (the server's state, its reply queue) is let go now.
  m_state->on_line = nullptr;
}

asio::awaitable<McpInputEnd> McpLineInput::ended() {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->end) co_return *m_state->end;
  }
  auto ex = co_await asio::this_coro::executor;
  auto state = m_state;
  auto initiation = [state, ex](auto handler) {
    std::unique_lock lock(state->mutex);
    state->waiter.emplace(std::move(handler));
    state->waiter_executor.emplace(ex);
    // It ended since the first look. This lambda lives in the waiting coroutine's frame, which
    // the wake-up may end and free: it is the last step.
    if (state->end) state->finish(*state->end, lock);
  };
  McpInputEnd how = co_await asio::async_initiate<decltype(asio::use_awaitable), void(McpInputEnd)>(
      std::move(initiation), asio::use_awaitable);
  co_return how;
}

void McpLineInput::interrupt() {
  // Held here: the waiter woken below may end the last owner on another thread.
  auto state = m_state;
  {
    std::unique_lock lock(state->mutex);
    state->finish(McpInputEnd::interrupted, lock);
  }
  // The reader may sit in a readiness wait: end it on the loop it runs on.
  asio::dispatch(state->ex, [state] {
    if (state->readiness) {
      boost::system::error_code ignored;
      state->readiness->cancel(ignored);
    }
  });
}

}  // namespace kivo
