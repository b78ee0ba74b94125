#include "service/mcp/line_input.hpp"

#include <cerrno>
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

using EndHandler = asio::any_completion_handler<void(McpInputEnd)>;

struct McpInputState {
  // Held while a line is handed on, so that the end is never seen in the middle of one.
  std::mutex mutex;
  std::function<void(std::string)> on_line;
  std::optional<McpInputEnd> end;
  std::optional<EndHandler> waiter;
  std::optional<asio::any_io_executor> waiter_executor;

  // Record the end (the first one counts) and complete a waiting `ended`. Called with `mutex` held.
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
    lock.lock();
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
  std::unique_lock lock(state->mutex);
  state->finish(McpInputEnd::end_of_input, lock);
}

}  // namespace

McpLineInput::McpLineInput(int fd, std::function<void(std::string)> on_line)
    : m_state(std::make_shared<McpInputState>()) {
  m_state->on_line = std::move(on_line);
  // Detached: the thread may sit in a read that only the end of the input ends;
  // it holds the state it needs and touches nothing else.
  std::thread(read_lines, m_state, fd).detach();
}

McpLineInput::~McpLineInput() {
  std::unique_lock lock(m_state->mutex);
  m_state->finish(McpInputEnd::interrupted, lock);
  // What the handler holds (the server's state, its reply queue) is let go now,
  // not when the reader thread next wakes up.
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
    if (state->end) state->finish(*state->end, lock);  // it ended since the first look
  };
  McpInputEnd how = co_await asio::async_initiate<decltype(asio::use_awaitable), void(McpInputEnd)>(
      std::move(initiation), asio::use_awaitable);
  co_return how;
}

void McpLineInput::interrupt() {
  std::unique_lock lock(m_state->mutex);
  m_state->finish(McpInputEnd::interrupted, lock);
}

}  // namespace kivo
