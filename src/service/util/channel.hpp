#pragma once

// An unbounded multi-producer, single-consumer channel of any copyable value,
// for the event streams of services (dev server, debug session). It closes when
// its last sender is gone; a send fails once the receiver is gone.

#include <any>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace kivo {

struct AnyChannelState;

// The type-erased sending side; copies share the channel.
class AnyChannelSender {
 public:
  explicit AnyChannelSender(std::shared_ptr<AnyChannelState> state);
  AnyChannelSender(const AnyChannelSender& other);
  AnyChannelSender& operator=(const AnyChannelSender& other);
  AnyChannelSender(AnyChannelSender&& other) noexcept;
  AnyChannelSender& operator=(AnyChannelSender&& other) noexcept;
  ~AnyChannelSender();
  // Queue `value` without waiting; false when the receiver is gone.
  bool send(std::any value) const;

 private:
  void release();
  std::shared_ptr<AnyChannelState> m_state;
};

// The type-erased receiving side.
class AnyChannelReceiver {
 public:
  explicit AnyChannelReceiver(std::shared_ptr<AnyChannelState> state);
  AnyChannelReceiver(AnyChannelReceiver&&) noexcept = default;
  AnyChannelReceiver& operator=(AnyChannelReceiver&& other) noexcept;
  ~AnyChannelReceiver();
  // Wait for the next value; absent once every sender is gone and nothing is queued.
  boost::asio::awaitable<std::optional<std::any>> recv();
  // Block the calling thread until the next value; absent at the end.
  std::optional<std::any> recv_blocking();
  // Take a queued value without waiting.
  std::optional<std::any> try_recv();

 private:
  void close();
  std::shared_ptr<AnyChannelState> m_state;
};

// A new empty channel.
std::pair<AnyChannelSender, AnyChannelReceiver> any_channel();

// The typed sending side of `channel<T>()`.
template <class T>
class Sender {
 public:
  explicit Sender(AnyChannelSender inner) : m_inner(std::move(inner)) {}
  // Queue `value` without waiting; false when the receiver is gone.
  bool send(T value) const { return m_inner.send(std::any(std::move(value))); }

 private:
  AnyChannelSender m_inner;
};

// The typed receiving side of `channel<T>()`.
template <class T>
class Receiver {
 public:
  explicit Receiver(AnyChannelReceiver inner) : m_inner(std::move(inner)) {}
  // Wait for the next value; absent once the channel is closed and drained.
  boost::asio::awaitable<std::optional<T>> recv();
  // Block until the next value; absent at the end.
  std::optional<T> recv_blocking() { return unwrap(m_inner.recv_blocking()); }
  // Take a queued value without waiting.
  std::optional<T> try_recv() { return unwrap(m_inner.try_recv()); }

 private:
  static std::optional<T> unwrap(std::optional<std::any> v) {
    if (!v) return std::nullopt;
    return std::any_cast<T>(std::move(*v));
  }
  AnyChannelReceiver m_inner;
};

// A new unbounded channel of `T`.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto [tx, rx] = any_channel();
  return {Sender<T>(std::move(tx)), Receiver<T>(std::move(rx))};
}

// ---- inline implementations ----

template <class T>
boost::asio::awaitable<std::optional<T>> Receiver<T>::recv() {
  std::optional<std::any> v = co_await m_inner.recv();
  co_return unwrap(std::move(v));
}

}  // namespace kivo
