#pragma once

// The wake-up core of the async primitives (watch, oneshot, broadcast, queue):
// a version counter that waiters watch without losing a change that happens
// between their check and their wait.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace kivo {

// A thread-safe change counter. Read `version()`, check your own state, then
// `wait_change(version)`: a change made after the read is never missed.
class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();

  // The current version; it grows by one per notify_all.
  std::uint64_t version() const;
  // Raise the version and wake every waiter.
  void notify_all();
  // Complete once the version differs from `seen`. Cancelling the awaiting
  // operation ends the wait by throwing boost::system::system_error.
  boost::asio::awaitable<void> wait_change(std::uint64_t seen) const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// The wake-up of a channel with a single receiver: at most one waiter, woken
// by the next signal, or at once when a signal came since the last wait
// ended. It lives inside the channel's shared state (no allocation of its
// own, no waiter table); the waiter checks the channel's state, then waits,
// and a signal between the two is not lost.
class WakeOne {
 public:
  WakeOne() = default;
  WakeOne(const WakeOne&) = delete;
  WakeOne& operator=(const WakeOne&) = delete;

  // Wake the waiter, or the next wait when none waits.
  void signal();
  // Complete once signalled. `self` owns this object (an aliasing pointer into
  // the channel's state), so that a late cancellation still finds it.
  // Cancelling the awaiting operation ends the wait by throwing
  // boost::system::system_error.
  static boost::asio::awaitable<void> wait(std::shared_ptr<WakeOne> self);

  struct Waiter;

 private:
  std::mutex m_mutex;
  bool m_signalled = false;
  Waiter* m_waiter = nullptr;  // in the waiting coroutine's frame
  std::uint64_t m_next_id = 0;
};

// Run `task` on a strand of its own on the caller's executor and wait for it.
// Races between waits (`||`) need one: a cancellation must not cross threads.
// On a runtime of one thread (`runs_on_one_thread`) the loop's own executor is
// that strand.
boost::asio::awaitable<void> on_own_strand(boost::asio::awaitable<void> task);

// The same, for a task with a value.
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> task) {
  std::optional<T> out;
  // Bound to a name first (docs/architecture.md, "Temporaries in a co_await").
  auto keep = [](boost::asio::awaitable<T> t, std::optional<T>& o) -> boost::asio::awaitable<void> {
    o.emplace(co_await std::move(t));
  }(std::move(task), out);
  co_await on_own_strand(std::move(keep));
  co_return std::move(*out);
}

}  // namespace kivo
