/*
 * Implements a coroutine mutex whose state is shared by the mutex object, its guards and any
 * suspended `lock` call. `lock` either takes the free flag or queues its completion handler, then
 * resumes through a post to its own executor and wraps the state in a guard. When a guard is
 * destroyed or assigned over, it calls `unlock`, which passes ownership to the oldest waiter or
 * clears the flag.
 */
#include "service/util/async_mutex.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

namespace asio = boost::asio;

struct AsyncMutex::State {
  struct Waiter {
    asio::any_completion_handler<void()> handler;
    asio::any_io_executor executor;
  };
  // Guards `locked` and `waiters` for short sections only; it is never held while a coroutine
  // waits.
  std::mutex mutex;
  bool locked = false;
  std::deque<Waiter> waiters;

  void unlock() {
    std::unique_lock lock(mutex);
    if (waiters.empty()) {
      locked = false;
      return;
    }
    // The lock passes straight to the first waiter; it stays taken.
    auto w = std::move(waiters.front());
    waiters.pop_front();
    lock.unlock();
    asio::post(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
  }
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    if (m_state) m_state->unlock();
    m_state = std::move(o.m_state);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (m_state) m_state->unlock();
}

AsyncMutex::AsyncMutex() : m_state(std::make_shared<State>()) {}
AsyncMutex::~AsyncMutex() = default;

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(m_state->mutex);
  // Waiters exist only while `locked` is true, so this cannot overtake them.
  if (m_state->locked) return std::nullopt;
  m_state->locked = true;
  return Guard(m_state);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto ex = co_await asio::this_coro::executor;
  auto state = m_state;
  auto initiation = [state, ex](auto handler) {
    std::unique_lock lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      lock.unlock();
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
      return;
    }
    // Queued under the same lock as the check above, so an `unlock` cannot slip between them and
    // miss this waiter.
    state->waiters.push_back({std::move(handler), ex});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  co_return Guard(state);
}

}  // namespace kivo
