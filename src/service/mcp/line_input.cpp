#include "service/mcp/line_input.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/text.hpp"

namespace kivo {

namespace asio = boost::asio;

using InputHandler = asio::any_completion_handler<void(McpInputEvent)>;

struct McpInputState {
  std::mutex mutex;
  std::condition_variable taken;  // the reader waits here until its line is taken
  std::optional<std::string> line;
  bool ended = false;
  bool interrupted = false;
  bool closed = false;  // the loop has stopped taking lines
  std::optional<InputHandler> waiter;
  std::optional<asio::any_io_executor> waiter_executor;

  // The event to hand out now, if any; takes a waiting line. Called with `mutex` held.
  std::optional<McpInputEvent> ready() {
    if (interrupted) return McpInputInterrupt{};
    if (line) {
      McpInputEvent e = McpInputLine{std::move(*line)};
      line.reset();
      taken.notify_all();
      return e;
    }
    if (ended) return McpInputEnd{};
    return std::nullopt;
  }

  // Complete a waiting `next` when an event is there. Called with `mutex` held.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter) return;
    auto event = ready();
    if (!event) return;
    auto handler = std::move(*waiter);
    auto ex = std::move(*waiter_executor);
    waiter.reset();
    waiter_executor.reset();
    lock.unlock();
    asio::post(ex, [h = std::move(handler), e = std::move(*event)]() mutable { std::move(h)(std::move(e)); });
    lock.lock();
  }
};

namespace {

// Hand `text` to the loop and wait until it is taken; false once the loop is gone.
bool deliver(McpInputState& s, std::string text) {
  std::unique_lock lock(s.mutex);
  if (s.closed || s.interrupted) return false;
  s.line = std::move(text);
  s.wake(lock);
  s.taken.wait(lock, [&] { return !s.line || s.closed || s.interrupted; });
  return !s.closed && !s.interrupted;
}

void finish(McpInputState& s) {
  std::unique_lock lock(s.mutex);
  s.ended = true;
  s.wake(lock);
}

// A line without its terminator, or the end when it is not valid UTF-8.
bool deliver_line(McpInputState& s, std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!is_valid_utf8(text)) return false;
  return deliver(s, std::move(text));
}

void read_lines(std::shared_ptr<McpInputState> state, int fd) {
  char buffer[8192];
  std::string pending;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error counts as the end of the input, as the end itself does.
      if (n == 0 && !pending.empty()) (void)deliver_line(*state, std::move(pending));
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    bool go_on = true;
    for (std::size_t nl; go_on && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      go_on = deliver_line(*state, pending.substr(start, nl - start));
    }
    if (!go_on) break;
    pending.erase(0, start);
  }
  finish(*state);
}

}  // namespace

McpLineInput::McpLineInput(int fd) : m_state(std::make_shared<McpInputState>()) {
  // Detached: the thread may sit in a read that only the end of the input ends;
  // it holds the state it needs and touches nothing else.
  std::thread(read_lines, m_state, fd).detach();
}

McpLineInput::~McpLineInput() {
  std::lock_guard lock(m_state->mutex);
  m_state->closed = true;
  m_state->line.reset();
  m_state->taken.notify_all();
}

asio::awaitable<McpInputEvent> McpLineInput::next() {
  {
    std::unique_lock lock(m_state->mutex);
    if (auto e = m_state->ready()) co_return std::move(*e);
  }
  auto ex = co_await asio::this_coro::executor;
  auto state = m_state;
  auto initiation = [state, ex](auto handler) {
    std::unique_lock lock(state->mutex);
    state->waiter.emplace(std::move(handler));
    state->waiter_executor.emplace(ex);
    state->wake(lock);  // an event may have come since the first look
  };
  McpInputEvent event =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(McpInputEvent)>(std::move(initiation),
                                                                                        asio::use_awaitable);
  co_return event;
}

void McpLineInput::interrupt() {
  std::unique_lock lock(m_state->mutex);
  m_state->interrupted = true;
  m_state->taken.notify_all();
  m_state->wake(lock);
}

}  // namespace kivo
