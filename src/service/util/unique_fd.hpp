#pragma once

// The one owning type for a raw descriptor, and the one way to take an advisory
// lock on it. Closing the descriptor also drops any lock taken through it.

#include <utility>

namespace kivo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  explicit operator bool() const noexcept { return m_fd >= 0; }

  // Give the descriptor up without closing it.
  int release() noexcept { return std::exchange(m_fd, -1); }

  // Close the held descriptor (if any) and hold `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int m_fd = -1;
};

enum class LockWait { wait, no_wait };

// flock(LOCK_EX) on `fd`, retried when a signal interrupts it. 0 on success,
// otherwise the errno (EWOULDBLOCK when `no_wait` and another holder has it).
int lock_exclusive(int fd, LockWait wait = LockWait::wait) noexcept;

}  // namespace kivo
