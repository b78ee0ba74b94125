#pragma once

// A mutex for coroutines: `lock` waits without holding a thread, and the lock
// is handed to waiters in the order they asked.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace kivo {

class AsyncMutex {
 public:
  struct State;

  // Holds the lock until destroyed (or moved from).
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_state(std::move(o.m_state)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : m_state(std::move(s)) {}
    std::shared_ptr<State> m_state;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  // Wait for the lock.
  boost::asio::awaitable<Guard> lock();
  // The lock if it is free now.
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace kivo
