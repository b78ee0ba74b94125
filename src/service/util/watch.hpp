#pragma once

// A watched value: one current value, any number of senders and receivers;
// every change wakes every receiver, which then reads the latest value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/util/notify.hpp"

namespace kivo {

template <class T>
struct WatchShared {
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  Notify notify;
  explicit WatchShared(T initial) : value(std::move(initial)) {}
};

template <class T>
class WatchReceiver;

// The sending side. Copies share the value; the watch counts as closed for the
// receivers once the last sender is gone.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<WatchShared<T>> s) : m_s(std::move(s)) { add(); }
  WatchSender(const WatchSender& o) : m_s(o.m_s) { add(); }
  WatchSender(WatchSender&& o) noexcept : m_s(std::move(o.m_s)) {}
  WatchSender& operator=(WatchSender o) noexcept {
    release();
    m_s = std::move(o.m_s);
    return *this;
  }
  ~WatchSender() { release(); }

  // Store `value` and wake every receiver (also when none exists).
  void set(T value) const {
    {
      std::lock_guard lock(m_s->mutex);
      m_s->value = std::move(value);
      ++m_s->version;
    }
    m_s->notify.notify_all();
  }
  // The current value.
  T get() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->value;
  }
  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_s); }

 private:
  void add() {
    if (!m_s) return;
    std::lock_guard lock(m_s->mutex);
    ++m_s->senders;
  }
  void release() {
    if (!m_s) return;
    bool last;
    {
      std::lock_guard lock(m_s->mutex);
      last = --m_s->senders == 0;
    }
    if (last) m_s->notify.notify_all();
    m_s.reset();
  }
  std::shared_ptr<WatchShared<T>> m_s;
};

// A receiving side. A copy is a new receiver with the same seen version.
template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<WatchShared<T>> s) : m_s(std::move(s)) {
    std::lock_guard lock(m_s->mutex);
    ++m_s->receivers;
    m_seen = m_s->version;
  }
  WatchReceiver(const WatchReceiver& o) : WatchReceiver(o.m_s) { m_seen = o.m_seen; }
  WatchReceiver(WatchReceiver&& o) noexcept : m_s(std::move(o.m_s)), m_seen(o.m_seen) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    release();
    m_s = std::move(o.m_s);
    m_seen = o.m_seen;
    return *this;
  }
  ~WatchReceiver() { release(); }

  // The current value.
  T get() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->value;
  }
  // True once every sender is gone.
  bool is_closed() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->senders == 0;
  }
  // Wait for a change not seen yet; false when the last sender went first.
  boost::asio::awaitable<bool> changed() {
    for (;;) {
      auto v = m_s->notify.version();
      {
        std::lock_guard lock(m_s->mutex);
        if (m_s->version != m_seen) {
          m_seen = m_s->version;
          co_return true;
        }
        if (m_s->senders == 0) co_return false;
      }
      co_await m_s->notify.wait_change(v);
    }
  }
  // Wait until `pred(value)` holds (true) or the last sender is gone while it
  // does not (false).
  template <class Pred>
  boost::asio::awaitable<bool> wait_for(Pred pred) {
    for (;;) {
      auto v = m_s->notify.version();
      {
        std::lock_guard lock(m_s->mutex);
        m_seen = m_s->version;
        if (pred(m_s->value)) co_return true;
        if (m_s->senders == 0) co_return false;
      }
      co_await m_s->notify.wait_change(v);
    }
  }

 private:
  void release() {
    if (!m_s) return;
    // Declared before the lock, so that the shared state (and its mutex) outlives the unlock.
    auto s = std::move(m_s);
    std::lock_guard lock(s->mutex);
    --s->receivers;
  }
  std::shared_ptr<WatchShared<T>> m_s;
  std::uint64_t m_seen = 0;
};

// Create a watch holding `initial`.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto s = std::make_shared<WatchShared<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace kivo
