/*
 * Writes a ZIP archive with entries in the order of the given items, while worker threads compress
 * later files ahead of the one being written. Each file becomes a job: workers claim jobs in order
 * and fill them with deflated chunks, and the calling thread drains them into a buffered output.
 * When no worker has claimed the next file, the calling thread compresses it straight into the
 * archive. A file's header goes out before its data and gets its checksum and sizes patched in
 * afterwards; the central directory follows the last entry. The first failure the writer meets
 * ends the run.
 */
#include "service/util/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "service/util/unique_fd.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_read_size = 64 * 1024;
constexpr std::size_t k_chunk_size = 64 * 1024;
// What one file, and all files together, may hold in memory while the writer
// is still on earlier items; the file the writer is on streams through.
constexpr std::size_t k_entry_buffer_cap = 8 * 1024 * 1024;
// The total is tested before a chunk is added, so several workers passing the test together can
// overshoot it by a chunk each.
constexpr std::size_t k_total_buffer_cap = 64 * 1024 * 1024;
// How far ahead of the writer files may be taken, whatever their size.
constexpr std::size_t k_claim_window = 4096;
constexpr std::size_t k_output_buffer = 1024 * 1024;
// Also the marker in a 32-bit field that says the real value is in the ZIP64 extra field, so a
// value of exactly 0xFFFFFFFF already needs the 64-bit form.
constexpr std::uint64_t k_u32_max = 0xFFFFFFFFu;
constexpr std::uint16_t k_flag_utf8 = 1u << 11;

// ZIP numbers are little-endian whatever the host: 0x0304 is appended as 04 03.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::string le32(std::uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}
std::string le64(std::uint64_t v) {
  std::string s;
  put64(s, v);
  return s;
}

// The cast matters where char is signed: byte 0xC3 would be negative there and pass as ASCII.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Error not_regular(const std::string& name) {
  return Error("Cannot add \"" + name + "\" to the archive: it is not a regular file.");
}

std::string shown_source(const ZipItem& item, const ZipWriteOptions& options) {
  return options.shown_source ? options.shown_source(item.source) : item.source;
}

// The archive file, written through a buffer; header fields whose values are
// known only after the data can be patched wherever they now are.
class Output {
 public:
  // The path is kept by reference and must outlive this object. Twice the flush threshold is
  // reserved so that a 64 KiB chunk added to a nearly full buffer does not reallocate it.
  Output(int fd, const fs::path& path) : m_fd(fd), m_path(path) { m_buf.reserve(k_output_buffer * 2); }

  // Position in the finished archive, counting bytes still in the buffer; entry offsets are taken
  // from here before their header is written.
  std::uint64_t offset() const { return m_flushed + m_buf.size(); }

  Status write(std::string_view data) {
    m_buf.append(data);
    if (m_buf.size() >= k_output_buffer) return flush();
    return {};
  }

  // Overwrites bytes that were already passed to write(); there is no bounds check for a range
  // beyond them. The range may straddle the flushed part: with 1000 bytes flushed, 4 bytes at 998
  // go as 2 through pwrite and 2 into the start of the buffer. pwrite leaves the file position
  // alone, so the next flush still appends.
  Status patch(std::uint64_t at, std::string_view data) {
    for (std::size_t i = 0; i < data.size();) {
      std::uint64_t pos = at + i;
      if (pos >= m_flushed) {
        std::memcpy(m_buf.data() + (pos - m_flushed), data.data() + i, data.size() - i);
        return {};
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - i, m_flushed - pos));
      ssize_t w = ::pwrite(m_fd, data.data() + i, n, static_cast<off_t>(pos));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno().context("Failed to write " + m_path.string()));
      }
      i += static_cast<std::size_t>(w);
    }
    return {};
  }

  Status flush() {
    std::size_t done = 0;
    while (done < m_buf.size()) {
      ssize_t w = ::write(m_fd, m_buf.data() + done, m_buf.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno().context("Failed to write " + m_path.string()));
      }
      done += static_cast<std::size_t>(w);
    }
    // Moved on only when the whole buffer is out, since patch() uses m_flushed to tell file bytes
    // from buffered ones.
    m_flushed += m_buf.size();
    m_buf.clear();
    return {};
  }

 private:
  int m_fd;
  const fs::path& m_path;
  std::string m_buf;
  std::uint64_t m_flushed = 0;
};

// The running totals of one file. The zero crc is the start value crc32() expects, and is also the
// right result for an empty file.
struct Sums {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
};

// What must be known before the header is written, and so before any data is read.
struct Opened {
  bool large = false;
  std::uint32_t mode = 0;
};

// A thread's deflate state and buffers, made once and reset for every file:
// at many small files, setting them up afresh cost more than compressing.
// A reset stream is the same as a new one, so the bytes do not change.
struct Compressor {
  z_stream z{};
  // Stays -1 until deflateInit2 has succeeded, so that the destructor does not end a stream that
  // was not set up.
  int level = -1;
  std::string in, out;
  ~Compressor() {
    if (level >= 0) deflateEnd(&z);
  }
};

// Returns this thread's own compressor, ready for a new file, or null when zlib cannot start. The
// reset also clears what a file abandoned halfway left behind; a different level ends the old
// stream and builds a new one.
Compressor* thread_compressor(int level) {
  thread_local Compressor c;
  if (c.level == level) {
    if (deflateReset(&c.z) == Z_OK) return &c;
  }
  if (c.level >= 0) deflateEnd(&c.z);
  c.z = z_stream{};
  c.level = -1;
  // Negative window bits give raw deflate without the zlib header and trailer, which is the form
  // ZIP stores.
  if (deflateInit2(&c.z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  c.level = level;
  c.in.resize(k_read_size);
  c.out.resize(k_chunk_size);
  return &c;
}

// Deflate the file behind `item` as one raw deflate stream: `on_open` once its
// metadata is known, then `on_data` for each block of output.
Result<Sums> compress_file(const ZipItem& item, const ZipWriteOptions& options,
                           const std::function<Status(const Opened&)>& on_open,
                           const std::function<Status(std::string_view)>& on_data) {
  // Never through a link, and without blocking on a FIFO: only the regular file
  // itself is stored, as the open descriptor shows it.
  UniqueFd file(::open(item.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    if (errno == ELOOP) return fail(not_regular(item.name));
    return fail(Error::from_errno().context("Failed to read " + shown_source(item, options)));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return fail(Error::from_errno().context("Failed to read " + shown_source(item, options)));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(item.name));
  // The header form is fixed here from the size at opening, because the large form takes 20 more
  // bytes ahead of the data. The option can lower the limit but not raise it: with a threshold of
  // 100, a file of 150 bytes is already large.
  Opened opened{static_cast<std::uint64_t>(st.st_size) >= std::min(options.large_file_threshold, k_u32_max),
                (st.st_mode & S_IXUSR) ? options.executable_mode : options.file_mode};
  auto st_open = on_open(opened);
  if (!st_open) return fail(std::move(st_open.error()));

  Compressor* compressor = thread_compressor(options.level);
  if (!compressor) return fail("Failed to start the deflate compressor.");
  z_stream& z = compressor->z;
  std::string& in = compressor->in;
  std::string& out = compressor->out;
  Sums sums;
  for (unsigned reads = 1;; ++reads) {
    // Asked on every 64th pass, so about every 4 MiB at full reads; a file that needs fewer passes
    // is not interrupted here.
    if (reads % 64 == 0 && options.cancelled && options.cancelled()) return fail("Operation cancelled.");
    ssize_t n = ::read(file.get(), in.data(), in.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno().context("Failed to read " + shown_source(item, options)));
    }
    sums.crc = static_cast<std::uint32_t>(crc32(sums.crc, reinterpret_cast<const Bytef*>(in.data()),
                                                static_cast<uInt>(n)));
    sums.size += static_cast<std::uint64_t>(n);
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    // A read of 0 bytes is the end of the file; that last pass leaves the checksum as it is and
    // makes deflate write out what it still holds. An empty file takes just this pass.
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    int ret = Z_OK;
    // A full output buffer may mean more is waiting, so deflate runs again until it leaves room,
    // and at the end of the file until it reports the stream's end. Z_BUF_ERROR is no failure
    // here: it comes when the previous call had filled the buffer exactly and nothing was left.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      ret = deflate(&z, flush);
      if (ret == Z_STREAM_ERROR) return fail("The deflate compressor failed.");
      std::size_t produced = out.size() - z.avail_out;
      if (produced > 0) {
        sums.compressed += produced;
        auto st_data = on_data(std::string_view(out.data(), produced));
        if (!st_data) return fail(std::move(st_data.error()));
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    if (n == 0) break;
  }
  // A file that grew past what its header form can hold cannot be stored.
  if (!opened.large && (sums.size >= k_u32_max || sums.compressed >= k_u32_max))
    return fail("\"" + item.name + "\" grew too large for its archive entry while it was read.");
  // Runs on whichever thread compressed the file, so calls for different files can overlap, as can
  // those to `cancelled` and `shown_source`.
  if (options.after_read) options.after_read(item);
  return sums;
}

// One file entry compressed ahead of the writer by a worker.
struct Job {
  std::size_t item = 0;
  // Guards the fields below it; `item` is set before any worker starts and does not change.
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
  // Set together with `sums` or `error`, after the last chunk, so whoever sees it can read the
  // outcome.
  bool done = false;
  bool head = false;  // the writer is on this entry: no more buffering limit
  Opened info;
  std::vector<std::string> chunks;  // no deque: it allocates when made, and there is a job per file
  std::size_t buffered = 0;
  Sums sums;
  std::optional<Error> error;
};

// What the central directory repeats about an entry, kept until all entries are written. Method 0
// (stored) with zero sums is the final state for a directory; files set method 8 (deflate).
struct CentralEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t external = 0;
  bool large = false;
};

// One writer, the thread that calls run(), and a pool of workers started by the constructor and
// joined by the destructor. m_next_claim is the first job nobody has taken and m_head the job the
// writer is on; when the writer reaches a job, every earlier one has been claimed.
class ArchiveWriter {
 public:
  ArchiveWriter(Output& out, const std::vector<ZipItem>& items, const ZipWriteOptions& options)
      : m_out(out), m_items(items), m_options(options) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].kind == ZipItem::Kind::file) {
        // Jobs sit behind pointers because a mutex cannot be moved when the vector grows.
        m_jobs.push_back(std::make_unique<Job>());
        m_jobs.back()->item = i;
      }
    unsigned threads =
        options.threads ? options.threads : std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
    // With one thread or at most one file there are no workers and the writer compresses
    // everything itself. Otherwise there is no more than one per file: 8 threads and 3 files give
    // 3 workers.
    std::size_t workers = threads <= 1 ? 0 : std::min<std::size_t>(threads, m_jobs.size() > 1 ? m_jobs.size() : 0);
    for (std::size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { work(); });
  }

  // Also the way out after a failure: idle workers leave through m_stop, and one in the middle of
  // a file gives up at its next chunk through m_stop_flag. All must be joined before the jobs and
  // mutexes they use are destroyed.
  ~ArchiveWriter() {
    {
      std::lock_guard lk(m_m);
      m_stop = true;
    }
    m_stop_flag = true;
    m_cv.notify_all();
    for (auto& job : m_jobs) {
      std::lock_guard lk(job->m);
      job->cv.notify_all();
    }
    for (auto& t : m_threads) t.join();
  }

  Status run() {
    // Advances only on file items, matching m_jobs, which the constructor filled from the same
    // list in the same order.
    std::size_t next_job = 0;
    for (const auto& item : m_items) {
      if (m_options.before_item) {
        auto st = m_options.before_item();
        if (!st) return st;
      }
      switch (item.kind) {
        case ZipItem::Kind::failed: return fail(item.error.value_or(Error("The archive item failed.")));
        case ZipItem::Kind::directory: {
          auto st = add_directory(item);
          if (!st) return st;
          break;
        }
        case ZipItem::Kind::file: {
          auto st = add_file(*m_jobs[next_job], next_job);
          if (!st) return st;
          ++next_job;
          break;
        }
      }
    }
    return finish();
  }

 private:
  void work() {
    for (;;) {
      std::size_t j;
      {
        std::unique_lock lk(m_m);
        // A claim waits while the job is too far ahead or too much is buffered. With the writer on
        // job 10, jobs up to 4105 may be taken.
        m_cv.wait(lk, [&] {
          return m_stop || m_next_claim >= m_jobs.size() ||
                 (m_next_claim < m_head + k_claim_window && m_buffered_total.load() < k_total_buffer_cap);
        });
        if (m_stop || m_next_claim >= m_jobs.size()) return;
        j = m_next_claim++;
      }
      run_job(*m_jobs[j]);
    }
  }

  void run_job(Job& job) {
    // A worker thread has no caller to throw to: a failure that throws (zlib that cannot be
    // loaded on its first use here) becomes the entry's error, reported by the writer.
    Result<Sums> result = fail("The entry was not compressed.");
    try {
      result = compress_job(job);
    } catch (const std::exception& e) {
      result = fail(e.what());
    } catch (...) {
      result = fail("unknown failure");
    }
    std::lock_guard lk(job.m);
    if (result) job.sums = *result;
    else job.error = std::move(result.error());
    job.done = true;
    job.cv.notify_all();
  }

  Result<Sums> compress_job(Job& job) {
    return compress_file(
        m_items[job.item], m_options,
        [&](const Opened& info) -> Status {
          // Publishes the header form early, so the writer can put out the header while this file
          // is still being compressed.
          std::lock_guard lk(job.m);
          job.info = info;
          job.opened = true;
          job.cv.notify_all();
          return {};
        },
        [&](std::string_view data) -> Status {
          std::unique_lock lk(job.m);
          // Room is made by the writer draining other files too, so look again now and then.
          while (!job.cv.wait_for(lk, std::chrono::milliseconds(5), [&] {
            // The entry the writer is on must pass whatever the caps say: the total may be used up
            // by later entries, which are drained only after this one, and both sides would wait
            // for ever.
            return job.head || m_stop_flag.load() ||
                   (job.buffered < k_entry_buffer_cap && m_buffered_total.load() < k_total_buffer_cap);
          })) {
          }
          // This text does not reach the caller: the flag is set in the destructor, when run() has
          // already returned.
          if (m_stop_flag.load()) return fail("stopped");
          // Copied, because the compressor reuses its output buffer for the next block.
          job.chunks.emplace_back(data);
          job.buffered += data.size();
          m_buffered_total += data.size();
          job.cv.notify_all();
          return {};
        });
  }

  static std::uint16_t flags_for(const std::string& name) { return is_ascii(name) ? 0 : k_flag_utf8; }

  // The name length field has 16 bits, so 65535 bytes still fit; the casts in the headers rely on
  // this check.
  Status check_name(const std::string& name) {
    if (name.size() > 0xFFFF) return fail("The archive entry name \"" + name + "\" is too long.");
    return {};
  }

  // end_file() patches by this layout: checksum at byte 14, compressed size at 18, size at 22, the
  // name at 30 and the extra field after it. Change both together.
  std::string local_header(const CentralEntry& e, std::uint16_t version) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, version);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, m_options.dos_time);
    put16(h, m_options.dos_date);
    put32(h, e.crc);
    put32(h, e.large ? static_cast<std::uint32_t>(k_u32_max) : static_cast<std::uint32_t>(e.compressed));
    put32(h, e.large ? static_cast<std::uint32_t>(k_u32_max) : static_cast<std::uint32_t>(e.size));
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    put16(h, e.large ? 20 : 0);
    h += e.name;
    if (e.large) {
      put16(h, 0x0001);
      put16(h, 16);
      // The ZIP64 field puts the uncompressed size first, the reverse of the 32-bit fields above.
      put64(h, e.size);
      put64(h, e.compressed);
    }
    return h;
  }

  // A directory has no data, so its header is final as written. The name is stored as given; no
  // slash is added.
  Status add_directory(const ZipItem& item) {
    auto st = check_name(item.name);
    if (!st) return st;
    CentralEntry e;
    e.name = item.name;
    e.flags = flags_for(item.name);
    e.offset = m_out.offset();
    // The MS-DOS directory attribute beside the Unix mode, for readers that only know the former.
    e.external = (m_options.directory_mode << 16) | 0x10;
    st = m_out.write(local_header(e, 20));
    if (!st) return st;
    m_central.push_back(std::move(e));
    return {};
  }

  // Write the entry's header once its form is known; its sums are patched in later.
  Status begin_file(CentralEntry& e, const Opened& info) {
    e.large = info.large;
    e.external = info.mode << 16;
    // Taken before the header is written, since both the patches and the central directory count
    // from the header's first byte.
    e.offset = m_out.offset();
    return m_out.write(local_header(e, e.large ? 45 : 20));
  }

  // Fills in the header begin_file() wrote, and lists the entry only when that has succeeded. `e`
  // is moved from.
  Status end_file(CentralEntry& e, const Sums& sums) {
    e.crc = sums.crc;
    e.compressed = sums.compressed;
    e.size = sums.size;
    auto st = m_out.patch(e.offset + 14, le32(e.crc));
    if (!st) return st;
    if (e.large) {
      // Past the fixed 30 bytes, the name and the extra field's own 4-byte head: with a 5-byte
      // name, the size goes 39 bytes after the header's start and the compressed size at 47. The
      // 32-bit fields keep their markers.
      std::uint64_t extra = e.offset + 30 + e.name.size() + 4;
      st = m_out.patch(extra, le64(e.size));
      if (st) st = m_out.patch(extra + 8, le64(e.compressed));
    } else {
      st = m_out.patch(e.offset + 18, le32(static_cast<std::uint32_t>(e.compressed)));
      if (st) st = m_out.patch(e.offset + 22, le32(static_cast<std::uint32_t>(e.size)));
    }
    if (!st) return st;
    m_central.push_back(std::move(e));
    return {};
  }

  Status add_file(Job& job, std::size_t index) {
    const ZipItem& item = m_items[job.item];
    auto st = check_name(item.name);
    if (!st) return st;
    CentralEntry e;
    e.name = item.name;
    e.flags = flags_for(item.name);
    e.method = 8;

    bool mine;
    {
      std::lock_guard lk(m_m);
      m_head = index;
      // Either nobody has this job, and taking it under the lock keeps workers off it, or a worker
      // already has it.
      mine = m_next_claim == index;
      if (mine) ++m_next_claim;
    }
    m_cv.notify_all();

    if (mine) {
      // Compresses on the writer's thread straight into the archive, without chunks or caps.
      auto sums = compress_file(
          item, m_options, [&](const Opened& info) { return begin_file(e, info); },
          [&](std::string_view data) { return m_out.write(data); });
      if (!sums) return fail(std::move(sums.error()));
      return end_file(e, *sums);
    }

    std::unique_lock lk(job.m);
    // Lifts the buffering limits for this job; the notification wakes its worker if it was waiting
    // for room.
    job.head = true;
    job.cv.notify_all();
    job.cv.wait(lk, [&] { return job.opened || job.done; });
    // Done without having been opened means the compression failed early, so the error is set.
    if (!job.opened) return fail(std::move(*job.error));
    Opened info = job.info;
    // Released so that the worker can go on adding chunks while the header is written.
    lk.unlock();
    st = begin_file(e, info);
    if (!st) return st;
    for (;;) {
      lk.lock();
      job.cv.wait(lk, [&] { return !job.chunks.empty() || job.done; });
      std::vector<std::string> chunks;
      // Takes all waiting chunks in one go, which keeps the slow writing outside the lock.
      chunks.swap(job.chunks);
      m_buffered_total -= job.buffered;
      job.buffered = 0;
      // The worker may finish while chunks are still waiting. Those are written first, and the
      // next round, finding none, ends the loop.
      bool done = job.done && chunks.empty();
      job.cv.notify_all();
      if (done) break;
      lk.unlock();
      {
        // The total was lowered under the job's mutex, not this one. Taking this one briefly
        // ensures that a worker which saw the old total is already waiting when the notification
        // comes; without it the wake-up could be lost.
        std::lock_guard claim_lk(m_m);
      }
      m_cv.notify_all();
      for (const auto& c : chunks) {
        st = m_out.write(c);
        if (!st) return st;
      }
    }
    // Still locked: the worker has finished with the job.
    if (job.error) return fail(std::move(*job.error));
    Sums sums = job.sums;
    lk.unlock();
    return end_file(e, sums);
  }

  // Writes the central directory and the end records, then empties the buffer. Entries must all be
  // complete, as their final sums and offsets are listed here.
  Status finish() {
    const std::uint64_t cd_offset = m_out.offset();
    std::string cd;
    for (const auto& e : m_central) {
      std::string extra;
      bool sizes64 = e.large;
      // Decided apart from the sizes: a small file that starts beyond 4 GiB gets an extra field
      // with just its offset, 12 bytes in all, while a large one there gets 28.
      bool offset64 = e.offset >= k_u32_max;
      if (sizes64) {
        put64(extra, e.size);
        put64(extra, e.compressed);
      }
      if (offset64) put64(extra, e.offset);
      std::string zip64;
      if (!extra.empty()) {
        put16(zip64, 0x0001);
        put16(zip64, static_cast<std::uint16_t>(extra.size()));
        zip64 += extra;
      }
      std::uint16_t version = zip64.empty() ? 20 : 45;
      put32(cd, 0x02014b50);
      // The high byte 3 names Unix as the host, which tells readers to take the mode from the
      // upper half of the external attributes.
      put16(cd, static_cast<std::uint16_t>(0x0300 | version));  // made on Unix
      put16(cd, version);
      put16(cd, e.flags);
      put16(cd, e.method);
      put16(cd, m_options.dos_time);
      put16(cd, m_options.dos_date);
      put32(cd, e.crc);
      put32(cd, sizes64 ? static_cast<std::uint32_t>(k_u32_max) : static_cast<std::uint32_t>(e.compressed));
      put32(cd, sizes64 ? static_cast<std::uint32_t>(k_u32_max) : static_cast<std::uint32_t>(e.size));
      put16(cd, static_cast<std::uint16_t>(e.name.size()));
      put16(cd, static_cast<std::uint16_t>(zip64.size()));
      put16(cd, 0);  // comment
      put16(cd, 0);  // disk
      put16(cd, 0);  // internal attributes
      put32(cd, e.external);
      put32(cd, offset64 ? static_cast<std::uint32_t>(k_u32_max) : static_cast<std::uint32_t>(e.offset));
      cd += e.name;
      cd += zip64;
      // Passed on in pieces, so that a long entry list does not build up a second full copy in
      // memory.
      if (cd.size() >= k_output_buffer) {
        auto st = m_out.write(cd);
        if (!st) return st;
        cd.clear();
      }
    }
    auto st = m_out.write(cd);
    if (!st) return st;
    const std::uint64_t cd_end = m_out.offset();
    const std::uint64_t cd_size = cd_end - cd_offset;
    const std::uint64_t count = m_central.size();
    std::string tail;
    // The older end record has 16 bits for the count and 32 for size and offset; a value that
    // reaches its field's marker, such as 65535 entries, needs the ZIP64 records as well.
    if (count >= 0xFFFF || cd_size >= k_u32_max || cd_offset >= k_u32_max) {
      put32(tail, 0x06064b50);
      // Length of the rest of this record, without the signature and this field: 56 - 12 = 44.
      put64(tail, 44);
      put16(tail, 0x0300 | 45);
      put16(tail, 45);
      put32(tail, 0);
      put32(tail, 0);
      put64(tail, count);
      put64(tail, count);
      put64(tail, cd_size);
      put64(tail, cd_offset);
      put32(tail, 0x07064b50);
      put32(tail, 0);
      // The locator points at the ZIP64 end record, which starts right where the directory ends.
      put64(tail, cd_end);
      put32(tail, 1);
    }
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    // Clamping gives the marker value exactly in the cases where the ZIP64 records were written
    // above.
    put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(tail, static_cast<std::uint32_t>(std::min(cd_size, k_u32_max)));
    put32(tail, static_cast<std::uint32_t>(std::min(cd_offset, k_u32_max)));
    put16(tail, 0);
    st = m_out.write(tail);
    if (!st) return st;
    return m_out.flush();
  }

  // These three belong to the caller and must outlive the writer; workers read the items and
  // options without a lock.
  Output& m_out;
  const std::vector<ZipItem>& m_items;
  const ZipWriteOptions& m_options;
  std::vector<std::unique_ptr<Job>> m_jobs;
  std::vector<CentralEntry> m_central;
  std::vector<std::thread> m_threads;

  // Guards m_next_claim, m_head and m_stop. It is never held together with a job's mutex, so the
  // two cannot deadlock.
  std::mutex m_m;
  std::condition_variable m_cv;
  std::size_t m_next_claim = 0;
  std::size_t m_head = 0;
  // Atomic because it changes under the mutexes of different jobs and is read under m_m.
  std::atomic<std::size_t> m_buffered_total{0};
  bool m_stop = false;
  // Repeats m_stop for workers waiting on a job, which do not hold m_m.
  std::atomic<bool> m_stop_flag{false};
};

}  // namespace

// An existing file at `path` is emptied first, and after a failure the partial archive stays in
// place.
Status write_zip_archive(const fs::path& path, const std::vector<ZipItem>& items, const ZipWriteOptions& options) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return fail(Error::from_errno().context("Failed to create " + path.string()));
  Output out(file.get(), path);
  Status st;
  {
    // The inner scope joins the workers before the result is looked at, on success and failure
    // alike.
    ArchiveWriter writer(out, items, options);
    st = writer.run();
  }
  if (!st) {
    // What was written so far stays readable as far as it goes.
    (void)out.flush();
    return st;
  }
  // Closed by hand because a write error may show only at close, which the destructor would
  // ignore; release() keeps the destructor from closing it again.
  if (::close(file.release()) != 0) return fail(Error::from_errno().context("Failed to write " + path.string()));
  return {};
}

}  // namespace kivo
