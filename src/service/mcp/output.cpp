#include "service/mcp/output.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <unistd.h>

namespace kivo {

struct McpOutputState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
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

bool McpOutput::send(std::string reply) const {
  if (!m_state) return false;
  std::lock_guard lock(m_state->mutex);
  if (!m_state->receiver_alive) return false;
  m_state->queue.push_back(std::move(reply));
  m_state->cv.notify_all();
  return true;
}

McpOutputReceiver::McpOutputReceiver(std::shared_ptr<McpOutputState> state) : m_state(std::move(state)) {}

McpOutputReceiver::~McpOutputReceiver() {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  m_state->receiver_alive = false;
  m_state->queue.clear();
}

bool McpOutputReceiver::next(std::string& reply) {
  std::unique_lock lock(m_state->mutex);
  m_state->cv.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
  if (m_state->queue.empty()) return false;
  reply = std::move(m_state->queue.front());
  m_state->queue.pop_front();
  return true;
}

std::pair<McpOutput, McpOutputReceiver> mcp_output_channel() {
  auto state = std::make_shared<McpOutputState>();
  return {McpOutput(state), McpOutputReceiver(state)};
}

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

}  // namespace

void mcp_stdout_writer_task(McpOutputReceiver replies, int fd) {
  std::string reply;
  while (replies.next(reply)) {
    // One write per line, so that a line never interleaves with another writer's;
    // the descriptor is unbuffered, so nothing is left to flush.
    reply += '\n';
    (void)write_all(fd, reply);
  }
}

}  // namespace kivo
