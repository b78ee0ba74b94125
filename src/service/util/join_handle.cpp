#include "service/util/join_handle.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

namespace asio = boost::asio;

struct JoinHandle::State {
  std::mutex mutex;
  bool done = false;
  std::optional<asio::any_completion_handler<void()>> waiter;
  std::optional<asio::any_io_executor> waiter_executor;

  void complete() {
    std::unique_lock lock(mutex);
    done = true;
    post_waiter(std::move(lock));
  }
  // Let the waiter go without the task having ended.
  void complete_waiter() { post_waiter(std::unique_lock(mutex)); }

  void post_waiter(std::unique_lock<std::mutex> lock) {
    if (!waiter) return;
    auto handler = std::move(*waiter);
    auto ex = std::move(*waiter_executor);
    waiter.reset();
    waiter_executor.reset();
    lock.unlock();
    asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
  }
};

JoinHandle::JoinHandle() = default;
JoinHandle::JoinHandle(JoinHandle&&) noexcept = default;
JoinHandle& JoinHandle::operator=(JoinHandle&&) noexcept = default;
JoinHandle::~JoinHandle() = default;

asio::awaitable<void> JoinHandle::join() {
  auto state = m_state;
  if (!state) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto initiation = [state, ex](auto handler) {
    std::unique_lock lock(state->mutex);
    if (state->done) {
      lock.unlock();
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
      return;
    }
    state->waiter.emplace(std::move(handler));
    state->waiter_executor.emplace(ex);
    // A join raced against something else (cancellation, say) gives way when
    // its cancellation slot fires; the task itself runs on. The type-erased
    // handler hands out a slot of its own, and the hook goes there.
    auto slot = asio::get_associated_cancellation_slot(*state->waiter);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(state)](asio::cancellation_type) {
        // Completing frees this hook (it lives in the handler): nothing of it is used after.
        if (auto held = weak.lock()) held->complete_waiter();
      });
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
}

asio::awaitable<JoinHandle> start_task(asio::awaitable<void> task) {
  auto ex = co_await asio::this_coro::executor;
  JoinHandle handle;
  handle.m_state = std::make_shared<JoinHandle::State>();
  auto state = handle.m_state;
  auto on_done = [state](std::exception_ptr) { state->complete(); };
  asio::co_spawn(ex, std::move(task), std::move(on_done));
  co_return handle;
}

}  // namespace kivo
