#pragma once

// A bounded stream of bytes from one producing thread to one consuming thread,
// so that a body can be unpacked while it still downloads. The producer ends it
// with its verdict (complete and verified, or a failure); the consumer may give
// up early, after which what the producer writes is dropped. The bound counts
// the bytes the consumer still holds (the last read) too, so that it is the
// most the stream ever keeps in memory.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

class ByteStream {
 public:
  // Bytes are kept in chunks of at most a quarter of the bound, so that the
  // consumer works on one while the producer fills the rest.
  explicit ByteStream(std::size_t max_buffered = 512u << 10) : m_max(max_buffered), m_chunk(std::max<std::size_t>(1, max_buffered / 4)) {}
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Producer: add bytes, waiting while they would not fit (an empty stream takes
  // any size); dropped once the consumer stopped.
  void write(std::string_view bytes);
  // Producer: no more bytes; `verdict` says whether they are complete and good.
  void finish(Status verdict);

  // Consumer: wait until bytes are there (true) or the stream ended without any (false).
  bool wait_data();
  // Consumer: the next bytes (valid until the next call); empty at the end.
  std::string_view read();
  // Consumer: stop reading; the rest is dropped. Then wait for the producer's verdict.
  Status wait_verdict();

 private:
  std::mutex m_mutex;
  std::condition_variable m_readable, m_writable;
  std::deque<std::string> m_chunks;
  std::string m_current;
  std::size_t m_buffered = 0;  // queued chunks and m_current
  std::size_t m_max;
  std::size_t m_chunk;
  bool m_reader_gone = false;
  std::optional<Status> m_verdict;
};

}  // namespace kivo
