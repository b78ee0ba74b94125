#include "service/util/unique_fd.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kivo {

void UniqueFd::reset(int fd) noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
  m_fd = fd;
}

int lock_exclusive(int fd, LockWait wait) noexcept {
  const int op = LOCK_EX | (wait == LockWait::no_wait ? LOCK_NB : 0);
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace kivo
