#include "service/mcp/output.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

// Write all of `data`; false on the first failure other than an interrupted call.
bool write_all(int fd, std::string_view data) {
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
  bool holding = false;  // lines wait in `held` for a flush
  std::string held;      // whole lines, each with its "\n"
  std::vector<std::size_t> held_ends;  // where each held line ends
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
  std::lock_guard lock(m_state->mutex);
  if (m_state->holding) {
    m_state->held += reply;
    m_state->held += '\n';
    m_state->held_ends.push_back(m_state->held.size());
    return;
  }
  reply += '\n';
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

void McpStdoutWriter::hold_until_flush() {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->joining) m_state->holding = true;
}

namespace {

// Write the held lines: straight from here while nothing is ahead of them, in
// runs of whole lines that each fit into the pipe or file without waiting
// (each run checked before it is written); what cannot go so goes to the
// thread, in one piece, behind anything queued. Called with the lock held.
void flush_held(McpOutputState& s) {
  if (s.held.empty()) return;
  std::size_t done = 0;
  if (s.direct_allowed && !s.writing && s.queue.empty()) {
    std::size_t line = 0;
    while (line < s.held_ends.size()) {
      // The longest run of whole lines within PIPE_BUF bytes.
      std::size_t end = line;
      while (end < s.held_ends.size() && s.held_ends[end] - done <= PIPE_BUF) ++end;
      if (end == line || !writable_now(s.fd)) break;
      const std::size_t stop = s.held_ends[end - 1];
      // A failed write is ignored, as the thread ignores it.
      (void)write_all(s.fd, std::string_view(s.held).substr(done, stop - done));
      done = stop;
      line = end;
    }
  }
  if (done < s.held.size()) {
    s.queue.push_back(done == 0 ? std::move(s.held) : s.held.substr(done));
    s.cv.notify_all();
  }
  s.held.clear();
  s.held_ends.clear();
}

}  // namespace

void McpStdoutWriter::flush() {
  std::lock_guard lock(m_state->mutex);
  flush_held(*m_state);
}

void McpOutput::flush() const {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  flush_held(*m_state);
}

void McpStdoutWriter::join() {
  {
    std::lock_guard lock(m_state->mutex);
    // What is still held goes to the thread; later lines are no longer held.
    if (!m_state->held.empty()) {
      m_state->queue.push_back(std::move(m_state->held));
      m_state->held.clear();
      m_state->held_ends.clear();
    }
    m_state->holding = false;
    m_state->joining = true;
    m_state->cv.notify_all();
  }
  if (m_thread->thread.joinable()) m_thread->thread.join();
}

}  // namespace kivo
