/*
 * Implements the type-erased channel as one mutex-protected state shared by senders and receiver.
 * A send queues its value and calls `wake`, which completes a suspended `recv` if there is one and
 * also signals threads in `recv_blocking`. Senders are counted, and the last one to leave calls
 * `wake` as well, so a waiting receiver learns of the end. Values still queued at that point are
 * delivered before the end is reported.
 */
#include "service/util/channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

namespace asio = boost::asio;

using AnyHandler = asio::any_completion_handler<void(std::optional<std::any>)>;

struct AnyChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::any> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // The one suspended `recv`, set and cleared together with `waiter_executor`.
  std::optional<AnyHandler> waiter;
  std::optional<asio::any_io_executor> waiter_executor;

  // Complete the pending receive when a value or the end is there. Called with `mutex` held.
  void wake(std::unique_lock<std::mutex>& lock) {
    cv.notify_all();
    if (!waiter) return;
    // Stays absent when the queue is empty and no sender is left, which is how the receiver is
    // told of the end.
    std::optional<std::any> value;
    if (!queue.empty()) {
      value = std::move(queue.front());
      queue.pop_front();
    } else if (senders != 0) {
      return;
    }
    // Handler and executor are moved out and both slots cleared before the mutex is released, so
    // no other `wake` can complete the same receive twice.
    auto handler = std::move(*waiter);
    auto ex = std::move(*waiter_executor);
    waiter.reset();
    waiter_executor.reset();
    lock.unlock();
    asio::post(ex, [h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    // Callers expect to hold the lock again on return; `release` unlocks it itself.
    lock.lock();
  }
};

AnyChannelSender::AnyChannelSender(std::shared_ptr<AnyChannelState> state) : m_state(std::move(state)) {
  std::lock_guard lock(m_state->mutex);
  ++m_state->senders;
}

AnyChannelSender::AnyChannelSender(const AnyChannelSender& other) : m_state(other.m_state) {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  ++m_state->senders;
}

AnyChannelSender& AnyChannelSender::operator=(const AnyChannelSender& other) {
  if (this != &other) {
    // The copy is counted before the old state is released. Assigning between two senders of one
    // channel takes the count from 2 to 3 and back to 2, so it never touches zero and ends the
    // channel early.
    AnyChannelSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AnyChannelSender::AnyChannelSender(AnyChannelSender&& other) noexcept : m_state(std::move(other.m_state)) {}

AnyChannelSender& AnyChannelSender::operator=(AnyChannelSender&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}

AnyChannelSender::~AnyChannelSender() { release(); }

void AnyChannelSender::release() {
  if (!m_state) return;
  std::unique_lock lock(m_state->mutex);
  if (--m_state->senders == 0) m_state->wake(lock);
  // The mutex lives inside the state, so it must be unlocked before `reset` can destroy that
  // state.
  lock.unlock();
  m_state.reset();
}

bool AnyChannelSender::send(std::any value) const {
  if (!m_state) return false;
  std::unique_lock lock(m_state->mutex);
  if (!m_state->receiver_alive) return false;
  m_state->queue.push_back(std::move(value));
  m_state->wake(lock);
  return true;
}

AnyChannelReceiver::AnyChannelReceiver(std::shared_ptr<AnyChannelState> state) : m_state(std::move(state)) {}

AnyChannelReceiver& AnyChannelReceiver::operator=(AnyChannelReceiver&& other) noexcept {
  if (this != &other) {
    close();
    m_state = std::move(other.m_state);
  }
  return *this;
}

AnyChannelReceiver::~AnyChannelReceiver() { close(); }

void AnyChannelReceiver::close() {
  if (!m_state) return;
  {
    std::lock_guard lock(m_state->mutex);
    // From here on `send` returns false, and the values nobody will read are dropped.
    m_state->receiver_alive = false;
    m_state->queue.clear();
  }
  m_state.reset();
}

asio::awaitable<std::optional<std::any>> AnyChannelReceiver::recv() {
  // An absent result means only that nothing is queued; whether the channel has ended is decided
  // in the initiation below.
  std::optional<std::any> ready = try_recv();
  if (ready) co_return ready;
  auto ex = co_await asio::this_coro::executor;
  auto state = m_state;
  auto initiation = [state, ex](auto handler) {
    std::unique_lock lock(state->mutex);
    state->waiter.emplace(std::move(handler));
    state->waiter_executor.emplace(ex);
    // A value or the close may have come since try_recv.
    if (!state->queue.empty() || state->senders == 0) state->wake(lock);
  };
  std::optional<std::any> received =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::any>)>(
          std::move(initiation), asio::use_awaitable);
  co_return received;
}

std::optional<std::any> AnyChannelReceiver::recv_blocking() {
  std::unique_lock lock(m_state->mutex);
  // Tests the queue as well as the sender count, so values left by departed senders are drained
  // before the end is returned.
  m_state->cv.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
  if (m_state->queue.empty()) return std::nullopt;
  auto value = std::move(m_state->queue.front());
  m_state->queue.pop_front();
  return value;
}

std::optional<std::any> AnyChannelReceiver::try_recv() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->queue.empty()) return std::nullopt;
  auto value = std::move(m_state->queue.front());
  m_state->queue.pop_front();
  return value;
}

std::pair<AnyChannelSender, AnyChannelReceiver> any_channel() {
  auto state = std::make_shared<AnyChannelState>();
  // Building the sender raises the count to 1, so the new channel does not look closed to its
  // receiver.
  return {AnyChannelSender(state), AnyChannelReceiver(state)};
}

}  // namespace kivo
