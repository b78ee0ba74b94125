/*
 * Passes bytes between a producer and a consumer thread through a queue of chunks with a byte
 * limit. `write` blocks while the limit is reached, `read` frees the previous chunk before taking
 * the next, and `finish` stores the verdict that ends the stream. `wait_verdict` abandons the
 * remaining data and blocks until that verdict exists.
 */
#include "service/util/byte_stream.hpp"

namespace kivo {

void ByteStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    std::string_view chunk = bytes.substr(0, m_chunk);
    bytes.remove_prefix(chunk.size());
    std::unique_lock lock(m_mutex);
    m_writable.wait(lock, [&] { return m_reader_gone || m_buffered + chunk.size() <= m_max; });
    if (m_reader_gone) return;
    m_buffered += chunk.size();
    m_chunks.emplace_back(chunk);
    // The consumer sleeps only on an empty queue, so only the first chunk needs a signal.
    if (m_chunks.size() == 1) m_readable.notify_one();
  }
}

void ByteStream::finish(Status verdict) {
  std::lock_guard lock(m_mutex);
  m_verdict = std::move(verdict);
  m_readable.notify_all();
}

bool ByteStream::wait_data() {
  std::unique_lock lock(m_mutex);
  m_readable.wait(lock, [&] { return !m_chunks.empty() || m_verdict; });
  return !m_chunks.empty();
}

std::string_view ByteStream::read() {
  std::unique_lock lock(m_mutex);
  // The caller is done with the last bytes it read.
  if (!m_current.empty()) {
    m_buffered -= m_current.size();
    // Freed now, not when the next chunk takes its place: the bound counts it free.
    std::string().swap(m_current);
    m_writable.notify_one();
  }
  m_readable.wait(lock, [&] { return !m_chunks.empty() || m_verdict; });
  if (m_chunks.empty()) return {};
  m_current = std::move(m_chunks.front());
  m_chunks.pop_front();
  return m_current;
}

Status ByteStream::wait_verdict() {
  std::unique_lock lock(m_mutex);
  // Releases a producer blocked in `write`, which could otherwise never reach `finish`.
  m_reader_gone = true;
  m_chunks.clear();
  std::string().swap(m_current);
  m_buffered = 0;
  m_writable.notify_all();
  m_readable.wait(lock, [&] { return m_verdict.has_value(); });
  return *m_verdict;
}

}  // namespace kivo
