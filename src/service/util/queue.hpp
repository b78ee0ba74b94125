#pragma once

// An unbounded first-in-first-out channel with many senders and one receiver.
// Sending never waits; the channel closes when the last sender is gone (the
// receiver drains what is queued) or when the receiver closes or goes away
// (later sends fail and what is queued is dropped).

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/util/notify.hpp"

namespace kivo {

template <class T>
struct QueueShared {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_open = true;
  Notify notify;
};

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<QueueShared<T>> s) : m_s(std::move(s)) { add(); }
  QueueSender(const QueueSender& o) : m_s(o.m_s) { add(); }
  QueueSender(QueueSender&& o) noexcept : m_s(std::move(o.m_s)) {}
  QueueSender& operator=(QueueSender o) noexcept {
    release();
    m_s = std::move(o.m_s);
    return *this;
  }
  ~QueueSender() { release(); }

  // Queue `value`; false when the receiver has closed or gone.
  bool send(T value) const {
    {
      std::lock_guard lock(m_s->mutex);
      if (!m_s->receiver_open) return false;
      m_s->items.push_back(std::move(value));
    }
    m_s->notify.notify_all();
    return true;
  }
  // True once the receiver has closed or gone.
  bool is_closed() const {
    std::lock_guard lock(m_s->mutex);
    return !m_s->receiver_open;
  }

 private:
  void add() {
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
  std::shared_ptr<QueueShared<T>> m_s;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<QueueShared<T>> s) : m_s(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    close();
    m_s = std::move(o.m_s);
    return *this;
  }
  ~QueueReceiver() { close(); }

  // Wait for the next value; absent once closed and drained. Only this
  // receiver takes values, so the one the wait saw is still there.
  boost::asio::awaitable<std::optional<T>> recv() {
    co_await wait_until_queued();
    co_return try_recv();
  }
  // Wait until a value is queued or the queue has ended, taking nothing. For a
  // race (`||`): a recv() that completes while the other side wins has taken
  // its value, and the race drops it; after this wait, try_recv() takes it.
  boost::asio::awaitable<void> wait_until_queued() {
    for (;;) {
      auto v = m_s->notify.version();
      {
        std::lock_guard lock(m_s->mutex);
        if (!m_s->items.empty() || m_s->senders == 0 || !m_s->receiver_open) co_return;
      }
      co_await m_s->notify.wait_change(v);
    }
  }
  // The next value if one is queued, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(m_s->mutex);
    if (m_s->items.empty()) return std::nullopt;
    T item = std::move(m_s->items.front());
    m_s->items.pop_front();
    return item;
  }
  // True once every sender is gone and nothing is queued.
  bool is_finished() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->items.empty() && m_s->senders == 0;
  }
  // Refuse further values and drop the queued ones.
  void close() {
    if (!m_s) return;
    {
      std::lock_guard lock(m_s->mutex);
      m_s->receiver_open = false;
      m_s->items.clear();
    }
    m_s->notify.notify_all();
  }

 private:
  std::shared_ptr<QueueShared<T>> m_s;
};

// Create an unbounded channel.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> queue_channel() {
  auto s = std::make_shared<QueueShared<T>>();
  return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

}  // namespace kivo
