#include "service/mcp/output.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

// Write all of `data`; false on the first failure other than an interrupted call.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A pipe or a regular file: descriptors whose writability says whether a
// write of PIPE_BUF bytes completes at once.
bool is_pipe_or_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

bool writable_now(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace

struct McpOutputState {
  int fd = 1;
  bool direct_allowed = false;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool writing = false;  // the writer thread is in a write
  bool joining = false;  // join() was called: end once no sender is left
  std::size_t senders = 0;
};

struct McpStdoutWriter::Thread {
  std::thread thread;
};

McpOutput::McpOutput(std::shared_ptr<McpOutputState> state) : m_state(std::move(state)) {
  std::lock_guard lock(m_state->mutex);
  ++m_state->senders;
}

McpOutput::McpOutput(const McpOutput& other) : m_state(other.m_state) {
  if (m_state) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
}

McpOutput& McpOutput::operator=(const McpOutput& other) {
  if (this != &other) {
    McpOutput copy(other);
    *this = std::move(copy);
  }
  return *this;
}

McpOutput::McpOutput(McpOutput&& other) noexcept : m_state(std::move(other.m_state)) {}

McpOutput& McpOutput::operator=(McpOutput&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}

McpOutput::~McpOutput() { release(); }

void McpOutput::release() {
  if (!m_state) return;
  {
    std::lock_guard lock(m_state->mutex);
    if (--m_state->senders == 0) m_state->cv.notify_all();
  }
  m_state.reset();
}

void McpOutput::send(std::string reply) const {
  if (!m_state) return;
  reply += '\n';
  std::lock_guard lock(m_state->mutex);
  if (m_state->direct_allowed && !m_state->writing && m_state->queue.empty() && reply.size() <= PIPE_BUF &&
      writable_now(m_state->fd)) {
    // Nothing is ahead of this line and it fits: written here, under the lock
    // that keeps the order, without waiting.
    (void)write_all(m_state->fd, reply);
    return;
  }
  m_state->queue.push_back(std::move(reply));
  m_state->cv.notify_all();
}

McpStdoutWriter::McpStdoutWriter(int fd) : m_state(std::make_shared<McpOutputState>()), m_thread(new Thread) {
  m_state->fd = fd;
  m_state->direct_allowed = is_pipe_or_file(fd);
  m_thread->thread = std::thread([state = m_state] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->cv.wait(lock, [&] { return !state->queue.empty() || (state->joining && state->senders == 0); });
      if (state->queue.empty()) return;
      std::string reply = std::move(state->queue.front());
      state->queue.pop_front();
      state->writing = true;
      lock.unlock();
      (void)write_all(state->fd, reply);
      lock.lock();
      state->writing = false;
    }
  });
}

McpStdoutWriter::~McpStdoutWriter() { join(); }

McpOutput McpStdoutWriter::sender() const { return McpOutput(m_state); }

void McpStdoutWriter::join() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->joining = true;
    m_state->cv.notify_all();
  }
  if (m_thread->thread.joinable()) m_thread->thread.join();
}

}  // namespace kivo
