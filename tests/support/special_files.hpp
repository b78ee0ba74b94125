#pragma once

// Special files where a program expects a regular one (a FIFO, a socket, a link
// to a FIFO), and a guard that turns a reader stuck on such a FIFO into a test
// failure instead of a hang.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {

enum class SpecialKind { fifo, socket, link_to_fifo };

// The kinds every table of special files goes through, and their names for traces.
inline constexpr SpecialKind k_special_kinds[] = {SpecialKind::fifo, SpecialKind::socket, SpecialKind::link_to_fifo};
const char* special_kind_name(SpecialKind kind);

// Put a `kind` at `path` (whatever is there is removed; parents made). The FIFO
// behind a link lies in `fifo_dir` (empty: beside `path`) under a name of its own.
void make_special_file(const std::filesystem::path& path, SpecialKind kind, const std::filesystem::path& fifo_dir = {});

// After `limit`, opens every FIFO below the given folders for writing once, which
// frees a reader blocked in its open; stuck() then tells that one was. A reader
// that never blocked is not disturbed (a write-only open without a reader fails).
class StuckReaderGuard {
 public:
  StuckReaderGuard(std::vector<std::filesystem::path> roots, std::chrono::seconds limit = std::chrono::seconds(60));
  ~StuckReaderGuard();
  StuckReaderGuard(const StuckReaderGuard&) = delete;
  StuckReaderGuard& operator=(const StuckReaderGuard&) = delete;

  bool stuck() const { return m_stuck.load(); }

 private:
  std::vector<std::filesystem::path> m_roots;
  std::mutex m_m;
  std::condition_variable m_cv;
  bool m_done = false;
  std::atomic<bool> m_stuck{false};
  std::thread m_thread;
};

}  // namespace kivo::test
