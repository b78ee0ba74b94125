#pragma once

// A broadcast channel: every receiver sees every value sent after it
// subscribed, in order. Sending never waits; a ring of `capacity` values is
// kept, and a receiver that falls further behind is told how many it missed.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/util/notify.hpp"

namespace kivo {

template <class T>
struct BroadcastShared {
  std::mutex mutex;
  std::deque<T> ring;
  std::uint64_t first_seq = 0;  // sequence number of ring.front()
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
  Notify notify;
  explicit BroadcastShared(std::size_t cap) : capacity(cap) {}
  std::uint64_t next_seq() const { return first_seq + ring.size(); }
};

// One receive: a value, a count of values lost to lag, or the end.
template <class T>
struct BroadcastItem {
  enum class Kind { value, lagged, closed } kind = Kind::closed;
  std::optional<T> value;  // for `value`
  std::uint64_t missed = 0;  // for `lagged`
};

template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<BroadcastShared<T>> s) : m_s(std::move(s)) {
    std::lock_guard lock(m_s->mutex);
    ++m_s->receivers;
    m_next = m_s->next_seq();
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : m_s(std::move(o.m_s)), m_next(o.m_next) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    release();
    m_s = std::move(o.m_s);
    m_next = o.m_next;
    return *this;
  }
  ~BroadcastReceiver() { release(); }

  // The next item without waiting; absent when nothing new has arrived yet.
  std::optional<BroadcastItem<T>> try_recv() {
    std::lock_guard lock(m_s->mutex);
    return take();
  }
  // Wait for the next item.
  boost::asio::awaitable<BroadcastItem<T>> recv() {
    for (;;) {
      auto v = m_s->notify.version();
      {
        std::lock_guard lock(m_s->mutex);
        if (auto item = take()) co_return std::move(*item);
      }
      co_await m_s->notify.wait_change(v);
    }
  }

 private:
  // Called with the lock held.
  std::optional<BroadcastItem<T>> take() {
    using Kind = typename BroadcastItem<T>::Kind;
    if (m_next < m_s->first_seq) {
      BroadcastItem<T> item{Kind::lagged, std::nullopt, m_s->first_seq - m_next};
      m_next = m_s->first_seq;
      return item;
    }
    if (m_next < m_s->next_seq()) {
      BroadcastItem<T> item{Kind::value, m_s->ring[m_next - m_s->first_seq], 0};
      ++m_next;
      return item;
    }
    if (m_s->closed || m_s->senders == 0) return BroadcastItem<T>{Kind::closed, std::nullopt, 0};
    return std::nullopt;
  }
  void release() {
    if (!m_s) return;
    // Declared before the lock, so that the shared state (and its mutex) outlives the unlock.
    auto s = std::move(m_s);
    std::lock_guard lock(s->mutex);
    if (--s->receivers == 0) {
      // Nobody listens: keep nothing.
      s->first_seq = s->next_seq();
      s->ring.clear();
    }
  }
  std::shared_ptr<BroadcastShared<T>> m_s;
  std::uint64_t m_next = 0;
};

// The sending side; copies share the channel.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : m_s(std::make_shared<BroadcastShared<T>>(capacity)) { add(); }
  BroadcastSender(const BroadcastSender& o) : m_s(o.m_s) { add(); }
  BroadcastSender(BroadcastSender&& o) noexcept : m_s(std::move(o.m_s)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    release();
    m_s = std::move(o.m_s);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Send `value` to every receiver; return how many there are (0: dropped).
  std::size_t send(T value) const {
    std::size_t n;
    {
      std::lock_guard lock(m_s->mutex);
      n = m_s->receivers;
      if (n == 0 || m_s->closed) return 0;
      m_s->ring.push_back(std::move(value));
      if (m_s->ring.size() > m_s->capacity) {
        m_s->ring.pop_front();
        ++m_s->first_seq;
      }
    }
    m_s->notify.notify_all();
    return n;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->receivers;
  }
  // A receiver of every value sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(m_s); }
  // End the channel for every receiver (after what they have not read yet).
  void close() const {
    {
      std::lock_guard lock(m_s->mutex);
      m_s->closed = true;
    }
    m_s->notify.notify_all();
  }

 private:
  void add() {
    std::lock_guard lock(m_s->mutex);
    ++m_s->senders;
  }
  void release() {
    if (!m_s) return;
    {
      std::lock_guard lock(m_s->mutex);
      --m_s->senders;
    }
    m_s->notify.notify_all();
    m_s.reset();
  }
  std::shared_ptr<BroadcastShared<T>> m_s;
};

}  // namespace kivo
