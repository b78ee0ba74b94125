#pragma once

// Event channels drained on the UI thread: senders on any thread queue events; the receiver
// hands them to its handler on the UI thread, in arrival order, and then reports the close.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "gui/app/foreground_executor.hpp"
#include "service/task.hpp"

namespace kivo::gui {

namespace detail {
template <class T>
struct UiChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool drain_posted = false;
  bool receiver_alive = true;
  bool closed_reported = false;
  ForegroundExecutor* executor = nullptr;
  // Touched only on the UI thread.
  std::function<void(T)> on_event;
  std::function<void()> on_closed;

  // Called with the mutex held.
  void schedule(const std::shared_ptr<UiChannelState>& self) {
    if (drain_posted || !receiver_alive) return;
    drain_posted = true;
    post_guarded(*executor, std::weak_ptr<UiChannelState>(self), [](UiChannelState& s) { s.drain(); });
  }

  void drain() {
    std::deque<T> batch;
    bool closed;
    {
      std::lock_guard lock(mutex);
      drain_posted = false;
      batch.swap(queue);
      closed = senders == 0;
    }
    for (auto& event : batch) {
      if (!receiver_alive) return;
      if (on_event) on_event(std::move(event));
    }
    if (!closed || !receiver_alive || closed_reported) return;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) return;
      closed_reported = true;
    }
    if (on_closed) on_closed();
  }
};
}  // namespace detail

// The sending side: copyable, usable from any thread; the channel closes when the last copy goes.
template <class T>
class UiSender {
 public:
  UiSender(const UiSender& other) : m_state(other.m_state) { add(); }
  UiSender& operator=(const UiSender& other) {
    if (this != &other) {
      release();
      m_state = other.m_state;
      add();
    }
    return *this;
  }
  UiSender(UiSender&& other) noexcept : m_state(std::move(other.m_state)) {}
  UiSender& operator=(UiSender&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~UiSender() { release(); }

  // Queue `event` for the UI thread; false once the receiver is gone.
  bool send(T event) const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver_alive) return false;
    m_state->queue.push_back(std::move(event));
    m_state->schedule(m_state);
    return true;
  }

 private:
  template <class>
  friend class UiReceiver;
  explicit UiSender(std::shared_ptr<detail::UiChannelState<T>> state) : m_state(std::move(state)) { add(); }
  void add() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  void release() {
    if (!m_state) return;
    {
      std::lock_guard lock(m_state->mutex);
      if (--m_state->senders == 0) m_state->schedule(m_state);
    }
    m_state.reset();
  }
  std::shared_ptr<detail::UiChannelState<T>> m_state;
};

// The receiving side, owned on the UI thread. Destroying it drops what is queued and makes
// later sends fail; no handler runs afterwards.
template <class T>
class UiReceiver {
 public:
  // `on_event` gets each event in order; `on_closed` runs once after the last sender is gone and
  // every event was handled.
  UiReceiver(ForegroundExecutor& executor, std::function<void(T)> on_event, std::function<void()> on_closed = {})
      : m_state(std::make_shared<detail::UiChannelState<T>>()) {
    m_state->executor = &executor;
    m_state->on_event = std::move(on_event);
    m_state->on_closed = std::move(on_closed);
  }
  ~UiReceiver() {
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
    m_state->queue.clear();
  }
  UiReceiver(const UiReceiver&) = delete;
  UiReceiver& operator=(const UiReceiver&) = delete;

  // A new sending side. A channel whose senders are all gone before any is made never closes.
  UiSender<T> sender() { return UiSender<T>(m_state); }

 private:
  std::shared_ptr<detail::UiChannelState<T>> m_state;
};

// Move every event of a task's channel into `sender`, in order, until the channel ends; run on
// the runtime. The UI side then sees the close.
boost::asio::awaitable<void> forward_task_events(EventReceiver receiver, UiSender<TaskEvent> sender);

}  // namespace kivo::gui
