#include "service/util/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/util/archive_tree.hpp"
#include "service/util/byte_stream.hpp"
#include "service/util/text.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// Code page 437 above ASCII, for zip names written before names were UTF-8.
constexpr std::array<char16_t, 128> k_cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

Error archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text && *text ? std::string(text) : std::string(fallback));
}

// `name` as a relative path without "." parts; nothing when it is absolute
// (unless leading slashes may be dropped) or has a ".." part.
std::optional<std::string> relative_entry_path(std::string_view name, bool drop_root) {
  if (!drop_root && !name.empty() && name.front() == '/') return std::nullopt;
  std::string out;
  std::size_t i = 0;
  while (i <= name.size()) {
    auto j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    auto part = name.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

// True when the link at `entry` (relative) with `target` stays inside the folder
// as written; where it really leads is checked on disk once the tree is done.
bool link_stays_inside(const std::string& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path joined = (fs::path(entry).parent_path() / std::string(target)).lexically_normal();
  return joined.empty() || *joined.begin() != "..";
}

// One step for the writing thread.
struct WriteOp {
  enum class Kind : std::uint8_t { directory, file, data, file_end, symlink, hardlink };
  Kind kind = Kind::file;
  unsigned perm = 0;
  FileTime mtime;
  bool complete = false;    // file: `data` is its whole body
  std::int64_t size = 0;    // file, file_end: the file's size
  std::int64_t offset = 0;  // file, data: where `data` goes
  std::string path;
  std::string link;  // symlink target, hard-link source
  std::string data;
};

// A bounded queue between the thread that decodes the archive and the one that
// writes the tree, so that decompression and file creation overlap. The bytes
// of an op stay counted until its consumer has released them, so the bound is
// all that the queue and its consumer together keep in memory.
class WriteQueue {
 public:
  explicit WriteQueue(std::size_t max_bytes) : m_max_bytes(max_bytes) {}
  // False when the writer has given up (the op is dropped). An op larger than
  // the bound goes in alone.
  bool push(WriteOp op) {
    std::unique_lock lock(m_mutex);
    const std::size_t size = op.data.size();
    auto fits = [&] { return m_ops.size() < k_max_ops && (m_bytes == 0 || m_bytes + size <= m_max_bytes); };
    if (!m_aborted && !fits()) {
      // Once full, wait until half is free: one wake-up per half of the bound
      // rather than one per op written.
      m_producer_waiting = true;
      m_not_full.wait(lock, [&] { return m_aborted || (fits() && m_bytes <= m_max_bytes / 2); });
      m_producer_waiting = false;
    }
    if (m_aborted) return false;
    m_bytes += size;
    m_ops.push_back(std::move(op));
    if (m_consumer_waiting) m_not_empty.notify_one();
    return true;
  }
  // Take every queued op at once (fewer wake-ups than one at a time); false at
  // the end (closed and drained) or when aborted. Their bytes count until released.
  bool pop_all(std::deque<WriteOp>& out) {
    std::unique_lock lock(m_mutex);
    m_consumer_waiting = true;
    m_not_empty.wait(lock, [&] { return m_aborted || m_closed || !m_ops.empty(); });
    m_consumer_waiting = false;
    if (m_aborted || m_ops.empty()) return false;
    out.swap(m_ops);
    if (m_producer_waiting) m_not_full.notify_one();
    return true;
  }
  // The consumer is done with `bytes` of the data it took.
  void release(std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(m_mutex);
    m_bytes -= bytes;
    if (m_producer_waiting && m_bytes <= m_max_bytes / 2) m_not_full.notify_one();
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_not_empty.notify_all();
  }
  bool aborted() {
    std::lock_guard lock(m_mutex);
    return m_aborted;
  }
  void abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_not_empty.notify_all();
    m_not_full.notify_all();
  }

 private:
  static constexpr std::size_t k_max_ops = 4096;
  std::size_t m_max_bytes;
  std::mutex m_mutex;
  std::condition_variable m_not_empty, m_not_full;
  std::deque<WriteOp> m_ops;
  std::size_t m_bytes = 0;
  bool m_closed = false;
  bool m_aborted = false;
  bool m_consumer_waiting = false;
  bool m_producer_waiting = false;
};

// What decoded data may wait in memory, queued or being written: enough to
// keep the threads busy, little enough to keep an install's footprint small.
// The queue from the decoder holds the whole budget, and a file's bytes count
// there until its writer has written them, so that one busy file writer holds
// up no other (a cap per writer would stall the decoder behind it). Half of it
// leaves large files as fast but makes 20,000 small ones a quarter slower on a
// busy machine.
constexpr std::size_t k_decoded_bytes = 2u << 20;
constexpr std::size_t k_unbounded_bytes = SIZE_MAX;

Status apply(TreeWriter& tree, WriteOp& op) {
  using K = WriteOp::Kind;
  switch (op.kind) {
    case K::directory:
      return tree.make_directory(op.path, op.perm, op.mtime);
    case K::file: {
      auto st = tree.begin_file(op.path, op.perm);
      if (st && !op.data.empty()) st = tree.write(op.data.data(), op.data.size(), op.offset);
      if (st && op.complete) st = tree.end_file(op.size, op.mtime);
      return st;
    }
    case K::data:
      return tree.write(op.data.data(), op.data.size(), op.offset);
    case K::file_end:
      return tree.end_file(op.size, op.mtime);
    case K::symlink:
      return tree.make_symlink(op.path, op.link);
    case K::hardlink:
      return tree.make_hardlink(op.path, op.link);
  }
  return {};
}

}  // namespace

struct ArchiveReader::State {
  // Closed only after the reader that reads it is freed (members go after the destructor's body).
  UniqueFd fd;
  ByteStream* stream = nullptr;
  std::optional<std::string_view> memory;
  archive* reader = nullptr;
  archive_entry* pending = nullptr;
  bool opened = false;
  bool at_end = false;
  ArchiveFormat format = ArchiveFormat::tar_gz;
  // For next_entry and read_data: whether the entry read_index found was handed
  // out, and what is known of the entry whose data is being read.
  bool first_given = false;
  std::string data_name;
  std::optional<std::uint64_t> data_size;
  std::uint64_t data_read = 0;
  bool data_done = true;
  // Zip entries that a Unix writer stored as FIFOs, sockets or devices: the
  // reader takes them for regular files, so they are told apart here.
  std::set<std::string, std::less<>> zip_special;

  ~State() {
    if (reader) archive_read_free(reader);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

namespace {

std::unique_ptr<ArchiveReader::State> new_state(ArchiveFormat format) {
  auto state = std::make_unique<ArchiveReader::State>();
  state->format = format;
  state->reader = archive_read_new();
  if (!state->reader) return nullptr;
  switch (format) {
    case ArchiveFormat::tar_gz:
      archive_read_support_filter_gzip(state->reader);
      archive_read_support_format_tar(state->reader);
      break;
    case ArchiveFormat::tar_zst:
      archive_read_support_filter_zstd(state->reader);
      archive_read_support_format_tar(state->reader);
      break;
    case ArchiveFormat::zip:
      // The seekable reader starts from the central directory, so a cut-off
      // or foreign file is refused before anything is unpacked.
      archive_read_support_format_zip_seekable(state->reader);
      break;
  }
  return state;
}

la_ssize_t read_from_stream(archive*, void* client, const void** buffer) {
  std::string_view bytes = static_cast<ByteStream*>(client)->read();
  *buffer = bytes.data();
  return static_cast<la_ssize_t>(bytes.size());
}

}  // namespace

Result<ArchiveReader> ArchiveReader::open(const fs::path& path, ArchiveFormat format) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::from_errno());
  auto state = new_state(format);
  if (!state) return fail("out of memory");
  state->fd = std::move(fd);
  return ArchiveReader(std::move(state));
}

Result<ArchiveReader> ArchiveReader::open_stream(ByteStream& stream, ArchiveFormat format) {
  if (format == ArchiveFormat::zip) return fail("a zip archive cannot be read as a stream");
  auto state = new_state(format);
  if (!state) return fail("out of memory");
  state->stream = &stream;
  return ArchiveReader(std::move(state));
}

Result<ArchiveReader> ArchiveReader::open_memory(std::string_view bytes, ArchiveFormat format) {
  auto state = new_state(format);
  if (!state) return fail("out of memory");
  state->memory = bytes;
  return ArchiveReader(std::move(state));
}

namespace {

// libarchive does not recognise a zip without entries: its end record alone.
bool is_empty_zip(std::string_view bytes) {
  return bytes.size() == 22 && bytes.starts_with(std::string_view("PK\x05\x06", 4)) &&
         bytes.substr(8, 4) == std::string_view("\0\0\0\0", 4);
}


std::uint32_t le(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The names of the central directory's entries made on Unix whose stored type
// is neither a regular file, a folder nor a link. `tail` is the end of the
// archive (the central directory and its end record), `tail_at` its offset.
std::set<std::string, std::less<>> zip_special_entries(std::string_view tail, std::uint64_t tail_at) {
  std::set<std::string, std::less<>> names;
  if (tail.size() < 22) return names;
  std::size_t eocd = std::string_view::npos;
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;)
    if (tail.compare(i, 4, std::string_view("PK\x05\x06", 4)) == 0) {
      eocd = i;
      break;
    }
  if (eocd == std::string_view::npos) return names;
  const std::uint64_t dir_at = le(tail, eocd + 16, 4);
  const std::uint32_t count = le(tail, eocd + 10, 2);
  if (dir_at < tail_at || dir_at == 0xFFFFFFFFu) return names;  // outside what was read, or Zip64
  std::size_t at = static_cast<std::size_t>(dir_at - tail_at);
  for (std::uint32_t i = 0; i < count && at + 46 <= eocd; ++i) {
    if (tail.compare(at, 4, std::string_view("PK\x01\x02", 4)) != 0) break;
    const std::uint32_t made_by = le(tail, at + 4, 2);
    const std::size_t name_len = le(tail, at + 28, 2), extra_len = le(tail, at + 30, 2), comment_len = le(tail, at + 32, 2);
    const std::uint32_t mode = le(tail, at + 38, 4) >> 16;
    if (at + 46 + name_len > tail.size()) break;
    const unsigned type = mode & 0170000;
    if ((made_by >> 8) == 3 && type != 0 && type != 0100000 && type != 0040000 && type != 0120000)
      names.emplace(tail.substr(at + 46, name_len));
    at += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

// The end of the zip behind `s`: what zip_special_entries needs.
void find_zip_special_entries(ArchiveReader::State& s) {
  if (s.memory) {
    s.zip_special = zip_special_entries(*s.memory, 0);
    return;
  }
  if (!s.fd) return;
  struct stat st {};
  if (::fstat(s.fd.get(), &st) != 0 || st.st_size <= 0) return;
  // The central directory of a template is small; a larger one is read up to this much.
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t want = std::min<std::uint64_t>(size, 16u << 20);
  std::string tail(static_cast<std::size_t>(want), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    ssize_t n = ::pread(s.fd.get(), tail.data() + got, tail.size() - got, static_cast<off_t>(size - want + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
  s.zip_special = zip_special_entries(tail, size - want);
}

}  // namespace

Status ArchiveReader::read_index() {
  auto& s = *m_state;
  if (s.opened) return {};
  if (s.format == ArchiveFormat::zip) find_zip_special_entries(s);
  if (s.memory && s.format == ArchiveFormat::zip && is_empty_zip(*s.memory)) {
    s.opened = true;
    s.at_end = true;
    return {};
  }
  int opened = s.memory   ? archive_read_open_memory(s.reader, s.memory->data(), s.memory->size())
               : s.stream ? archive_read_open(s.reader, s.stream, nullptr, read_from_stream, nullptr)
                          : archive_read_open_fd(s.reader, s.fd.get(), 1 << 20);
  if (opened != ARCHIVE_OK) return fail(archive_error(s.reader, "cannot read archive"));
  s.opened = true;
  int r = archive_read_next_header(s.reader, &s.pending);
  // The tar reader also takes an uncompressed stream; an engine archive must be zstd.
  if (s.format == ArchiveFormat::tar_zst && r != ARCHIVE_FATAL && archive_filter_code(s.reader, 0) != ARCHIVE_FILTER_ZSTD)
    return fail("the archive is not zstd-compressed");
  if (r == ARCHIVE_EOF) {
    s.at_end = true;
    s.pending = nullptr;
    return {};
  }
  if (r < ARCHIVE_WARN) return fail(archive_error(s.reader, "cannot read archive"));
  return {};
}

namespace {

// The first failure of any writing thread; the others stop at their next op.
struct WriteFailure {
  std::mutex mutex;
  std::optional<Error> error;
  std::atomic<bool> failed{false};
  void set(Error e) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(e);
    failed = true;
  }
};

// Regular files are written by a few threads, since creating and filling many
// small files is mostly waiting on the kernel. Each file goes, with all its
// pieces, to the thread its path hashes to, so that an entry repeated later
// still lands after the earlier one.
class FileWriters {
 public:
  static constexpr std::size_t k_threads = 3;

  // `budget` is the queue whose bytes the files' data counts against until written.
  FileWriters(WriteFailure& failure, const std::function<bool()>& should_stop, WriteQueue& budget)
      : m_failure(failure), m_should_stop(should_stop), m_budget(budget) {}
  ~FileWriters() { close(); }

  Status start(const fs::path& root) {
    for (std::size_t i = 0; i < k_threads; ++i) {
      auto tree = TreeWriter::open(root);
      if (!tree) return fail(std::move(tree.error()));
      m_workers.push_back(std::make_unique<Worker>(std::move(*tree)));
    }
    for (auto& w : m_workers) w->thread = std::thread([this, w = w.get()] { run(*w); });
    return {};
  }
  // Route `op` (a file's creation, or a later piece of the file routed last).
  bool push(WriteOp op) {
    if (op.kind == WriteOp::Kind::file) m_current = std::hash<std::string>{}(op.path) % m_workers.size();
    Worker& w = *m_workers[m_current];
    {
      std::lock_guard lock(w.mutex);
      ++w.sent;
    }
    return w.queue.push(std::move(op));
  }
  // Wait until every op sent so far is written (before a link that may name
  // them), and have the threads look paths up afresh afterwards, since the
  // link may change where one leads.
  void drain() {
    for (auto& w : m_workers) {
      std::unique_lock lock(w->mutex);
      w->idle.wait(lock, [&] { return w->done == w->sent || m_failure.failed; });
      w->tree.forget_lookups();
    }
  }
  void close() {
    for (auto& w : m_workers) w->queue.close();
    join();
  }
  void abort() {
    for (auto& w : m_workers) w->queue.abort();
    join();
  }

 private:
  struct Worker {
    explicit Worker(TreeWriter t) : tree(std::move(t)) {}
    TreeWriter tree;
    WriteQueue queue{k_unbounded_bytes};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable idle;
    std::uint64_t sent = 0, done = 0;
  };

  void run(Worker& w) {
    std::deque<WriteOp> ops;
    while (w.queue.pop_all(ops)) {
      for (auto& op : ops) {
        if (m_failure.failed) break;
        auto st = m_should_stop && m_should_stop() ? Status(fail("Operation cancelled.")) : apply(w.tree, op);
        // Freed before its bytes count as free again, not with the rest of the
        // batch: else the decoder refills the budget while the batch still holds
        // it, and twice the budget is in memory.
        const std::size_t written = op.data.size();
        std::string().swap(op.data);
        m_budget.release(written);
        if (!st) m_failure.set(std::move(st.error()));
      }
      {
        std::lock_guard lock(w.mutex);
        w.done += ops.size();
      }
      w.idle.notify_all();
      ops.clear();
      if (m_failure.failed) {
        // A push to this thread must not wait for it any more, nor the decoder
        // for bytes it will never write.
        w.queue.abort();
        m_budget.abort();
        return;
      }
    }
  }
  void join() {
    for (auto& w : m_workers)
      if (w->thread.joinable()) w->thread.join();
  }

  WriteFailure& m_failure;
  const std::function<bool()>& m_should_stop;
  WriteQueue& m_budget;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::size_t m_current = 0;
};

}  // namespace

namespace {

// What one write to the tree carries at most: the decoder's own blocks are
// small, and each one queued costs a hand-over between threads and a write;
// larger ones would only hold more memory.
constexpr std::size_t k_write_block = 256u << 10;

// Why the data of the entry `name` could not be read: a zip's CRC-32 that does
// not match (libarchive's warning at the entry's end) or the library's error.
Error entry_data_error(archive* reader, ArchiveFormat format, std::string_view name) {
  const char* text = archive_error_string(reader);
  if (format == ArchiveFormat::zip && text && std::string_view(text).find("CRC") != std::string_view::npos)
    return Error("Invalid Zip archive: CRC-32 mismatch in " + std::string(name));
  return Error("Could not read \"" + std::string(name) + "\": " +
               (text && *text ? std::string(text) : std::string("cannot read entry")));
}

// Send one file's body to the writer in blocks of up to `k_write_block`: the
// first rides with the file's creation, and a file that block completes needs
// nothing more. The body is read to its end as the reader sees it, not only to
// its declared size: only there does the reader check it (a zip's CRC-32).
Status push_file(ArchiveReader::State& s, WriteQueue& queue, WriteOp op, std::int64_t size) {
  using K = WriteOp::Kind;
  const FileTime mtime = op.mtime;
  const std::string name = op.path;
  op.kind = K::file;
  if (size > 0) op.data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, k_write_block)));
  std::int64_t end = 0;
  bool first = true;  // `op` is still the file's creation
  const void* buf = nullptr;
  size_t n = 0;
  la_int64_t offset = 0;
  int r = archive_read_data_block(s.reader, &buf, &n, &offset);
  while (r != ARCHIVE_EOF) {
    // A warning here is the check at the entry's end failing.
    if (r != ARCHIVE_OK) return fail(entry_data_error(s.reader, s.format, name));
    // What lies past the declared size is read for the check but not written.
    if (size >= 0 && offset >= size) n = 0;
    if (size >= 0 && n > 0 && offset + static_cast<std::int64_t>(n) > size)
      n = static_cast<size_t>(size - offset);
    if (n == 0) {
      r = archive_read_data_block(s.reader, &buf, &n, &offset);
      continue;
    }
    const bool joins = !op.data.empty() && offset == op.offset + static_cast<std::int64_t>(op.data.size());
    if (!op.data.empty() && (!joins || op.data.size() + n > k_write_block)) {
      if (!queue.push(std::move(op))) return {};
      op = WriteOp{};
      op.kind = K::data;
      op.data.reserve(size >= 0 ? static_cast<std::size_t>(std::clamp<std::int64_t>(size - end, 0, k_write_block))
                                : k_write_block);
      first = false;
    }
    if (op.data.empty()) op.offset = offset;
    op.data.append(static_cast<const char*>(buf), n);
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(n));
    r = archive_read_data_block(s.reader, &buf, &n, &offset);
  }
  const std::int64_t final_size = size >= 0 ? size : end;
  if (first) {
    // The whole body is in the creation: it completes the file by itself.
    op.complete = true;
    op.size = final_size;
    queue.push(std::move(op));
    return {};
  } else if (!op.data.empty()) {
    if (!queue.push(std::move(op))) return {};
  }
  WriteOp last;
  last.kind = K::file_end;
  last.size = final_size;
  last.mtime = mtime;
  queue.push(std::move(last));
  return {};
}

// Decode every entry and queue what to write. Returns early without an error
// when the writer has given up (it reports why).
// Read the next entry's header into `s.pending`; at the end of the archive
// there is none and `s.at_end` is set.
Status advance_header(ArchiveReader::State& s) {
  int r = archive_read_next_header(s.reader, &s.pending);
  if (r == ARCHIVE_EOF) {
    s.at_end = true;
    s.pending = nullptr;
  } else if (r < ARCHIVE_WARN) {
    return fail(archive_error(s.reader, "cannot read archive"));
  }
  return {};
}

Status read_entries(ArchiveReader::State& s, WriteQueue& queue, bool skip_unsafe,
                    const std::function<bool()>& should_stop) {
  using K = WriteOp::Kind;
  while (!s.at_end) {
    if (should_stop && should_stop()) return fail("Operation cancelled.");
    archive_entry* entry = s.pending;
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) raw_name = archive_entry_pathname_utf8(entry);
    std::string name = raw_name ? raw_name : "";
    auto rel = relative_entry_path(name, skip_unsafe);
    if (!rel && !skip_unsafe) return fail(refused_entry(name));

    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // Devices, FIFOs and sockets are never unpacked; nor is the target itself.
    bool wanted = rel && !rel->empty() && (hardlink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK) &&
                  !s.zip_special.contains(name);
    if (wanted) {
      WriteOp op;
      op.path = std::move(*rel);
      op.perm = archive_entry_perm(entry) & 0777;
      if (archive_entry_mtime_is_set(entry)) {
        op.mtime.set = true;
        op.mtime.seconds = archive_entry_mtime(entry);
        op.mtime.nanoseconds = archive_entry_mtime_nsec(entry);
      }
      bool ok = true;
      if (hardlink) {
        auto link_rel = relative_entry_path(hardlink, false);
        if (!link_rel || link_rel->empty()) return fail(refused_link(op.path, hardlink));
        op.kind = K::hardlink;
        op.link = std::move(*link_rel);
        ok = queue.push(std::move(op));
      } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(op.path, target)) return fail(refused_link(op.path, target ? target : ""));
        op.kind = K::symlink;
        op.link = target;
        ok = queue.push(std::move(op));
      } else if (type == AE_IFDIR) {
        op.kind = K::directory;
        ok = queue.push(std::move(op));
      } else {
        auto st = push_file(s, queue, std::move(op), archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1);
        if (!st) return st;
      }
      if (!ok) return {};
    }
    if (auto st = advance_header(s); !st) return st;
  }
  return {};
}

}  // namespace

Status ArchiveReader::extract_all(const fs::path& destination, UnsafeEntryPaths unsafe_paths,
                                  const std::function<bool()>& should_stop) {
  auto st = read_index();
  if (!st) return st;
  auto tree = TreeWriter::open(destination);
  if (!tree) return fail(std::move(tree.error()));

  // Decoding stays on this thread; a second one makes folders and links and
  // hands the files to the file writers.
  WriteQueue queue(k_decoded_bytes);
  WriteFailure failure;
  FileWriters files(failure, should_stop, queue);
  if (auto started = files.start(destination); !started) return started;
  std::thread writer([&] {
    using K = WriteOp::Kind;
    std::deque<WriteOp> ops;
    while (queue.pop_all(ops)) {
      for (auto& op : ops) {
        if (failure.failed) break;
        if (should_stop && should_stop()) {
          failure.set(Error("Operation cancelled."));
          break;
        }
        Status st;
        if (op.kind == K::file || op.kind == K::data || op.kind == K::file_end) {
          // Its bytes are released by the file writer once written.
          if (!files.push(std::move(op))) break;  // that writer failed and says why
          continue;
        }
        // A link may name a file still being written, or change where a path leads.
        if (op.kind == K::symlink || op.kind == K::hardlink) files.drain();
        st = apply(*tree, op);
        if (!st) failure.set(std::move(st.error()));
      }
      ops.clear();
      if (failure.failed) {
        queue.abort();
        files.abort();
        return;
      }
    }
    if (queue.aborted()) {
      files.abort();
      return;
    }
    files.close();
    if (!failure.failed) {
      auto st = tree->finish();
      if (!st) failure.set(std::move(st.error()));
    }
  });
  Status decoded = read_entries(*m_state, queue, unsafe_paths == UnsafeEntryPaths::skip, should_stop);
  if (decoded)
    queue.close();
  else
    queue.abort();
  writer.join();
  // A failed write stops the decoding, so it is the one to report.
  if (failure.failed) return fail(std::move(*failure.error));
  return decoded;
}

namespace {

// libarchive turns a zip name flagged as UTF-8 into the locale's character set,
// and in the "C" locale that fails and leaves the entry without a name. While a
// header is read this thread uses a UTF-8 locale, so the name comes through as
// stored; names without the flag are never converted.
class Utf8HeaderLocale {
 public:
  Utf8HeaderLocale() {
    static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) m_previous = ::uselocale(utf8);
  }
  ~Utf8HeaderLocale() {
    if (m_previous != locale_t{}) ::uselocale(m_previous);
  }
  Utf8HeaderLocale(const Utf8HeaderLocale&) = delete;
  Utf8HeaderLocale& operator=(const Utf8HeaderLocale&) = delete;

 private:
  locale_t m_previous{};
};

}  // namespace

Result<std::optional<ArchiveReader::Entry>> ArchiveReader::next_entry() {
  auto& s = *m_state;
  Utf8HeaderLocale header_locale;
  if (auto st = read_index(); !st) return fail(std::move(st.error()));
  if (s.first_given && !s.at_end) {
    if (auto st = advance_header(s); !st) return fail(std::move(st.error()));
  }
  s.first_given = true;
  s.data_done = true;
  if (s.at_end) return std::optional<Entry>();
  archive_entry* e = s.pending;
  Entry out;
  const char* raw = archive_entry_pathname(e);
  if (!raw) raw = archive_entry_pathname_utf8(e);
  out.raw_name = raw ? raw : "";
  out.name = s.format == ArchiveFormat::zip ? zip_entry_name_text(out.raw_name) : utf8_lossy(out.raw_name);
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: out.type = Entry::Type::file; break;
    case AE_IFDIR: out.type = Entry::Type::directory; break;
    case AE_IFLNK: out.type = Entry::Type::symlink; break;
    default: out.type = Entry::Type::other;
  }
  if (s.zip_special.contains(out.raw_name)) out.type = Entry::Type::other;
  if (const char* target = archive_entry_symlink(e)) out.link_target = target;
  if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0)
    out.size = static_cast<std::uint64_t>(archive_entry_size(e));
  out.encrypted = archive_entry_is_data_encrypted(e) != 0;
  s.data_name = out.name;
  s.data_size = out.size;
  s.data_read = 0;
  s.data_done = out.encrypted;
  return std::optional<Entry>(std::move(out));
}

Result<std::string_view> ArchiveReader::read_data() {
  auto& s = *m_state;
  auto zip_error = [&](std::string detail) { return Error("Invalid Zip archive: " + std::move(detail)); };
  if (s.at_end || !s.first_given) return std::string_view();
  if (archive_entry_is_data_encrypted(s.pending)) return fail(zip_error("entry " + s.data_name + " is encrypted"));
  if (s.data_done) return std::string_view();
  const void* buf = nullptr;
  size_t n = 0;
  la_int64_t offset = 0;
  int r;
  do {
    r = archive_read_data_block(s.reader, &buf, &n, &offset);
  } while (r == ARCHIVE_OK && n == 0);
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) s.data_read += buf ? n : 0;
  const bool larger = s.data_size && s.data_read > *s.data_size;
  if (larger) return fail(zip_error("entry " + s.data_name + " is larger than its declared size"));
  if (r == ARCHIVE_OK) return std::string_view(static_cast<const char*>(buf), n);
  s.data_done = true;
  // The checks at an entry's end are only warnings to libarchive.
  if (r == ARCHIVE_EOF || r == ARCHIVE_WARN) {
    if (s.data_size && s.data_read < *s.data_size)
      return fail(zip_error("entry " + s.data_name + " is smaller than its declared size"));
  }
  if (r == ARCHIVE_EOF) return std::string_view();
  const char* text = archive_error_string(s.reader);
  if (r == ARCHIVE_WARN && text && std::string_view(text).find("CRC") != std::string_view::npos)
    return fail(zip_error("CRC-32 mismatch in " + s.data_name));
  return fail(archive_error(s.reader, "cannot read entry"));
}

std::string zip_entry_name_text(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{k_cp437_high[b - 0x80]});
  }
  return out;
}

Result<std::optional<std::string>> read_zip_entry_from_memory(std::string_view bytes, std::string_view name) {
  auto reader = ArchiveReader::open_memory(bytes, ArchiveFormat::zip);
  if (!reader) return fail(std::move(reader.error()));
  for (;;) {
    auto entry = reader->next_entry();
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return std::optional<std::string>();
    if ((*entry)->name != name) continue;
    std::string data;
    for (;;) {
      auto piece = reader->read_data();
      if (!piece) return fail(std::move(piece.error()));
      if (piece->empty()) break;
      data.append(*piece);
    }
    return std::optional<std::string>(std::move(data));
  }
}

}  // namespace kivo
