#pragma once

// A one-shot channel: one value, handed once from one sender to one receiver.
// The receiver learns when the sender goes away without sending.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/util/notify.hpp"

namespace kivo {

template <class T>
struct OneshotShared {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WakeOne wake;  // the receiver is the only one who waits
};

// The sending side; move-only.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<OneshotShared<T>> s) : m_s(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    release();
    m_s = std::move(o.m_s);
    return *this;
  }
  ~OneshotSender() { release(); }

  // Hand over `value`; false when the receiver is gone or a value was sent.
  bool send(T value) {
    if (!m_s) return false;
    bool ok = false;
    {
      std::lock_guard lock(m_s->mutex);
      if (m_s->receiver_alive && !m_s->value) {
        m_s->value.emplace(std::move(value));
        ok = true;
      }
      m_s->sender_alive = false;
    }
    m_s->wake.signal();
    m_s.reset();
    return ok;
  }
  // True while the receiver still waits.
  bool is_open() const {
    if (!m_s) return false;
    std::lock_guard lock(m_s->mutex);
    return m_s->receiver_alive;
  }

 private:
  void release() {
    if (!m_s) return;
    {
      std::lock_guard lock(m_s->mutex);
      m_s->sender_alive = false;
    }
    m_s->wake.signal();
    m_s.reset();
  }
  std::shared_ptr<OneshotShared<T>> m_s;
};

// The receiving side; move-only.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<OneshotShared<T>> s) : m_s(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    release();
    m_s = std::move(o.m_s);
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // Wait for the value; absent when the sender went away without one.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      {
        std::lock_guard lock(m_s->mutex);
        if (m_s->value) co_return std::exchange(m_s->value, std::nullopt);
        if (!m_s->sender_alive) co_return std::nullopt;
      }
      co_await WakeOne::wait(std::shared_ptr<WakeOne>(m_s, &m_s->wake));
    }
  }
  // The value if it has arrived, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(m_s->mutex);
    return std::exchange(m_s->value, std::nullopt);
  }

 private:
  void release() {
    if (!m_s) return;
    // Declared before the lock, so that the shared state (and its mutex) outlives the unlock.
    auto s = std::move(m_s);
    std::lock_guard lock(s->mutex);
    s->receiver_alive = false;
  }
  std::shared_ptr<OneshotShared<T>> m_s;
};

// Create a one-shot channel.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto s = std::make_shared<OneshotShared<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace kivo
