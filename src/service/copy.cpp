#include "service/copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "service/util/fs.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

Status copy_one_file(const fs::path& from, const fs::path& to, const std::function<bool()>& cancelled);

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

bool is_within(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

class TreeCopy {
 public:
  explicit TreeCopy(fs::path source_root) : m_given(source_root), m_root(std::move(source_root)) {
    std::error_code ec;
    auto canon = fs::canonical(m_root, ec);
    if (!ec) m_root = canon;
  }

  Status copy(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(ec);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(Error::from_errno());
    DirId id{st.st_dev, st.st_ino};
    // A directory already being copied further up means a link leads back into it.
    for (const auto& open : m_open)
      if (open == id)
        return fail(entry_error(source, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    m_open.push_back(id);
    auto result = copy_entries(source, destination);
    m_open.pop_back();
    return result;
  }

 private:
  Status copy_entries(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec), end;
    if (ec) return fail(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(ec);
      const auto& entry = *it;
      auto target = destination / entry.path().filename();
      if (entry.is_symlink(ec) && !ec) {
        auto resolved = fs::weakly_canonical(entry.path(), ec);
        if (!ec && !is_within(resolved, m_root) && resolved != m_root) {
          // Not followed: the copy keeps the link as it was.
          auto link_target = fs::read_symlink(entry.path(), ec);
          if (ec) return fail(entry_error(entry.path(), ec));
          fs::remove(target, ec);
          fs::create_symlink(link_target, target, ec);
          if (ec) return fail(entry_error(entry.path(), ec));
          continue;
        }
      }
      auto status = fs::status(entry.path(), ec);  // follows links
      if (ec) return fail(entry_error(entry.path(), ec));
      if (fs::is_directory(status)) {
        auto r = copy(entry.path(), target);
        if (!r) return r;
      } else {
        auto st = copy_one_file(entry.path(), target, {});
        if (!st) return st;
      }
    }
    if (ec) return fail(ec);
    return {};
  }

  // The tree is often an unpacked download that is gone when the error is read:
  // the entry is named as the tree itself names it.
  Error entry_error(const fs::path& entry, std::error_code ec) const {
    return Error::from_code(ec).context("Cannot copy \"" + entry.lexically_relative(m_given).string() + "\"");
  }

  fs::path m_given;
  fs::path m_root;
  std::vector<DirId> m_open;
};


// ---- file data ----

constexpr off_t k_piece = 64L * 1024 * 1024;  // cancellation is looked at between pieces

Error copy_error(const fs::path& from, const fs::path& to, int err) {
  return Error::from_code(std::error_code(err, std::generic_category()))
      .context("Failed to copy " + from.string() + " to " + to.string());
}

Error cancelled_error() { return Error("Operation cancelled."); }

// Copy [at, at + length) with read and write, for file systems without copy_file_range.
int copy_range_by_hand(int in, int out, off_t at, off_t length) {
  std::vector<char> buf(1024 * 1024);
  while (length > 0) {
    ssize_t n = ::pread(in, buf.data(), static_cast<std::size_t>(std::min<off_t>(length, buf.size())), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;  // the source shrank
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
    at += n;
    length -= n;
  }
  return 0;
}

// 0, an errno value, or -1 when the source ended early.
int copy_range(int in, int out, off_t at, off_t length, bool& by_hand) {
  while (length > 0 && !by_hand) {
    loff_t off_in = at, off_out = at;
    ssize_t n = ::copy_file_range(in, &off_in, out, &off_out, static_cast<std::size_t>(length), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EIO) {
        // EIO included: some file systems report their own short copy so; the
        // copy by hand then tells the real cause (a full disk, for one).
        by_hand = true;
        break;
      }
      return errno;
    }
    if (n == 0) return -1;
    at += n;
    length -= n;
  }
  if (length > 0) return copy_range_by_hand(in, out, at, length);
  return 0;
}

// Copy `size` bytes from `in` to `out` (an empty file), skipping the source's
// holes; `dense` says the source has blocks for all its bytes, so that there is
// no hole to look for.
Status copy_data(int in, int out, off_t size, bool dense, const fs::path& from, const fs::path& to,
                 const std::function<bool()>& cancelled) {
  bool by_hand = false;
  off_t pos = 0;
  off_t written_to = 0;  // the end of what has been written
  while (pos < size) {
    off_t data = pos;
    off_t hole = size;
    if (!dense) {
      data = ::lseek(in, pos, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // only a hole is left
        data = pos;                 // no hole support: everything is data
      } else {
        hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
      }
    }
    for (off_t at = data; at < hole;) {
      if (cancelled && cancelled()) return fail(cancelled_error());
      const off_t n = std::min(k_piece, hole - at);
      int err = copy_range(in, out, at, n, by_hand);
      if (err < 0) return fail(Error("the file shrank while it was copied")
                                   .context("Failed to copy " + from.string() + " to " + to.string()));
      if (err > 0) return fail(copy_error(from, to, err));
      at += n;
      written_to = at;
    }
    pos = hole;
  }
  // A trailing hole still counts in the size; a file written to its end needs no
  // truncation, which would only touch its inode once more.
  if (written_to != size && ::ftruncate(out, size) != 0) return fail(copy_error(from, to, errno));
  return {};
}

// Open `to` as a new, empty file: what is there is removed first, so that a link
// or a hard-linked file at that place is replaced and never written through.
int create_replacing(const fs::path& to) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool is_link(const fs::path& path) {
  struct stat own {};
  return ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
}

Error not_file_or_folder(const fs::path& path, mode_t mode, bool linked) {
  std::string kind(file_kind_text(mode));
  if (linked) kind = "a link to " + kind;
  return Error("Cannot copy " + path.string() + ": it is " + kind + ", neither a regular file nor a folder.");
}

// Copy the regular file at `from` (followed when it is a link) to `to`.
Status copy_one_file(const fs::path& from, const fs::path& to, const std::function<bool()>& cancelled) {
  // Not blocking: a FIFO put in the file's place would otherwise hang the open.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return fail(copy_error(from, to, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(copy_error(from, to, errno));
  // A folder where one file was asked for (a link to one, matched by a pattern): said as what it is.
  if (S_ISDIR(st.st_mode))
    return fail("Cannot copy " + from.string() + ": it is " + describe_file_kind(from) + ", not a regular file.");
  if (!S_ISREG(st.st_mode)) return fail(not_file_or_folder(from, st.st_mode, is_link(from)));
  UniqueFd out(create_replacing(to));
  if (!out) return fail(copy_error(from, to, errno));
  // Blocks for every byte: no hole to skip (most files; a sparse one has fewer).
  const bool dense = static_cast<off_t>(st.st_blocks) * 512 >= st.st_size;
  auto copied = copy_data(in.get(), out.get(), st.st_size, dense, from, to, cancelled);
  if (copied && ::fchmod(out.get(), st.st_mode & 0777) != 0) copied = fail(copy_error(from, to, errno));
  if (::close(out.release()) != 0 && copied) copied = fail(copy_error(from, to, errno));
  if (!copied) ::unlink(to.c_str());
  return copied;
}

// ---- a small pool for per-file work ----

class FilePool {
 public:
  // Threads start with the jobs, one for each job pushed up to the limit: a
  // tree with few files (or none left, as a staged tree after its archive)
  // starts and joins few threads, which on a busy machine cost more than the work.
  explicit FilePool(unsigned threads)
      : m_limit(threads != 0 ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) {}
  ~FilePool() { join(); }

  void push(std::function<Status()> job) {
    std::unique_lock lk(m_m);
    // Bounded, so that a huge tree is not held as jobs in memory.
    m_room.wait(lk, [&] { return m_jobs.size() < 4096 || m_failed; });
    if (m_failed) return;
    m_jobs.push_back(std::move(job));
    if (m_threads.size() < m_limit) m_threads.emplace_back([this] { work(); });
    m_cv.notify_one();
  }

  bool failed() {
    std::lock_guard lk(m_m);
    return m_failed;
  }

  // Wait for every job; the first failure, if any.
  Status join() {
    {
      std::lock_guard lk(m_m);
      m_closing = true;
    }
    m_cv.notify_all();
    // Only push() adds threads, and it runs on the joining thread: the list stays as it is here.
    for (auto& t : m_threads) t.join();
    m_threads.clear();
    if (m_error) return fail(*m_error);
    return {};
  }

 private:
  void work() {
    for (;;) {
      std::function<Status()> job;
      {
        std::unique_lock lk(m_m);
        m_cv.wait(lk, [&] { return !m_jobs.empty() || m_closing; });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_room.notify_one();
      }
      auto st = job();
      if (!st) {
        std::lock_guard lk(m_m);
        if (!m_error) m_error = std::move(st.error());
        m_failed = true;
        m_jobs.clear();
        m_room.notify_all();
      }
    }
  }

  std::mutex m_m;
  std::condition_variable m_cv, m_room;
  std::deque<std::function<Status()>> m_jobs;
  const unsigned m_limit;
  std::vector<std::thread> m_threads;
  std::optional<Error> m_error;
  bool m_failed = false;
  bool m_closing = false;
};

// ---- the author's project tree ----

class ProjectCopy {
 public:
  explicit ProjectCopy(const ProjectCopyOptions& options) : m_options(options), m_pool(options.threads) {}

  Status run(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(Error::from_code(ec).context("Failed to create " + destination.string()));
    auto walked = copy_dir(source, destination);
    auto joined = m_pool.join();
    if (!walked) return walked;
    return joined;
  }

 private:
  Status copy_dir(const fs::path& source, const fs::path& destination) {
    UniqueFd dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(Error::from_errno().context("Failed to read directory " + source.string()));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
      return fail(Error::from_errno().context("Failed to read directory " + source.string()));
    DirId id{st.st_dev, st.st_ino};
    // A folder already being copied further up means a link leads back into it.
    for (const auto& open : m_open)
      if (open == id)
        return fail(Error("Cannot copy " + source.string() + ": the link leads back into a folder that contains it (a loop)."));
    m_open.push_back(id);
    auto result = copy_entries(dir, source, destination);
    m_open.pop_back();
    return result;
  }

  Status copy_entries(UniqueFd& dir, const fs::path& source, const fs::path& destination) {
    DIR* d = ::fdopendir(dir.get());
    if (!d) return fail(Error::from_errno().context("Failed to read directory " + source.string()));
    dir.release();  // owned by the stream now
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{d};
    const int fd = ::dirfd(d);
    // The files of a folder go to the pool in batches: one job, and one pair of
    // folder descriptors, for many files.
    Batch batch{source, destination, {}};
    struct Flush {
      ProjectCopy& self;
      Batch& batch;
      ~Flush() { self.flush(batch); }
    } flush_at_end{*this, batch};
    for (;;) {
      if (m_options.cancelled && m_options.cancelled()) return fail(cancelled_error());
      if (m_pool.failed()) return {};  // the pool's error is returned by run()
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) return fail(Error::from_errno().context("Failed to read directory " + source.string()));
        return {};
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Paths are made only where needed: most entries are files that go to a batch by name.
      auto from = [&] { return source / name; };
      auto to = [&] { return destination / name; };
      unsigned char type = e->d_type;
      bool linked = type == DT_LNK;
      mode_t mode = 0;
      if (type == DT_UNKNOWN || linked) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          return fail(Error::from_errno().context("Failed to read " + from().string()));
        linked = S_ISLNK(st.st_mode);
        if (linked && ::fstatat(fd, e->d_name, &st, 0) != 0) {
          if (errno == ELOOP) return fail(Error("Cannot copy " + from().string() + ": its link leads round in a loop."));
          return fail(Error::from_errno().context("Cannot copy " + from().string() + ": its link cannot be followed"));
        }
        mode = st.st_mode;
        type = S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (::mkdir(to().c_str(), 0777) != 0) {
          struct stat there {};
          // A link where the folder goes is replaced, so that nothing is written through it.
          if (errno == EEXIST && ::lstat(to().c_str(), &there) == 0 && S_ISLNK(there.st_mode) &&
              ::unlink(to().c_str()) == 0)
            errno = ::mkdir(to().c_str(), 0777) == 0 ? EEXIST : errno;
          if (errno != EEXIST) return fail(Error::from_errno().context("Failed to create " + to().string()));
        }
        auto st = copy_dir(from(), to());
        if (!st) return st;
      } else if (type == DT_REG) {
        batch.names.emplace_back(std::string(name), linked);
        if (batch.names.size() >= k_batch) flush(batch);
      } else {
        if (mode == 0) {
          struct stat st {};
          if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) mode = st.st_mode;
        }
        return fail(not_file_or_folder(from(), mode, linked));
      }
    }
  }

  static constexpr std::size_t k_batch = 128;

  struct Batch {
    fs::path from_dir, to_dir;
    std::vector<std::pair<std::string, bool>> names;  // and whether the entry is a link
  };

  void flush(Batch& batch) {
    if (batch.names.empty()) return;
    Batch job{batch.from_dir, batch.to_dir, {}};
    job.names.swap(batch.names);
    m_pool.push([this, job = std::move(job)]() { return place_files(job); });
  }

  Status place_files(const Batch& batch) {
    UniqueFd from_dir, to_dir;
    if (m_options.hard_links && m_links_work.load(std::memory_order_relaxed)) {
      from_dir.reset(::open(batch.from_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      to_dir.reset(::open(batch.to_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    for (const auto& [name, linked] : batch.names) {
      auto st = place_file(from_dir.get(), to_dir.get(), batch.from_dir / name, batch.to_dir / name, name, linked);
      if (!st) return st;
    }
    return {};
  }

  Status place_file(int from_dir, int to_dir, const fs::path& from, const fs::path& to, const std::string& name,
                    bool linked) {
    if (m_options.cancelled && m_options.cancelled()) return fail(cancelled_error());
    if (from_dir >= 0 && to_dir >= 0 && m_links_work.load(std::memory_order_relaxed)) {
      for (int attempt = 0; attempt < 2; ++attempt) {
        // Whatever is linked, its readers look at it again: the zip writer and
        // the copies take only regular files, so a FIFO swapped in after the
        // walk is refused there.
        if (::linkat(from_dir, name.c_str(), to_dir, name.c_str(), linked ? AT_SYMLINK_FOLLOW : 0) == 0) return {};
        if (errno == EEXIST && attempt == 0) {
          if (::unlinkat(to_dir, name.c_str(), 0) != 0 && errno != ENOENT) return fail(copy_error(from, to, errno));
          continue;
        }
        break;
      }
      // Another file system, a file of someone else's, a link count at its
      // limit: a real copy then. Only the first tells; the rest copy at once.
      if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EACCES && errno != ENOTSUP &&
          errno != EOPNOTSUPP)
        return fail(copy_error(from, to, errno));
      if (errno == EXDEV) m_links_work.store(false, std::memory_order_relaxed);
    }
    return copy_one_file(from, to, m_options.cancelled);
  }

  const ProjectCopyOptions& m_options;
  FilePool m_pool;
  std::vector<DirId> m_open;
  std::atomic<bool> m_links_work{true};
};

// ---- removal ----

class TreeRemoval {
 public:
  Status run(const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return fail(Error::from_errno().context("Failed to remove " + root.string()));
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(root.c_str()) != 0 && errno != ENOENT)
        return fail(Error::from_errno().context("Failed to remove " + root.string()));
      return {};
    }
    auto walked = walk(root);
    auto joined = m_pool.join();
    // Folders last, deepest first, once their files are gone.
    Status removed;
    for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it)
      if (::rmdir(it->c_str()) != 0 && errno != ENOENT && removed)
        removed = fail(Error::from_errno().context("Failed to remove " + it->string()));
    if (!walked) return walked;
    if (!joined) return joined;
    return removed;
  }

 private:
  Status walk(const fs::path& dir) {
    m_dirs.push_back(dir);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(Error::from_errno().context("Failed to remove " + dir.string()));
    DIR* d = ::fdopendir(fd.get());
    if (!d) return fail(Error::from_errno().context("Failed to remove " + dir.string()));
    fd.release();
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{d};
    Status result;
    std::vector<std::string> names;
    struct Flush {
      TreeRemoval& self;
      const fs::path& dir;
      std::vector<std::string>& names;
      ~Flush() { self.flush(dir, names); }
    } flush_at_end{*this, dir, names};
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0 && result) result = fail(Error::from_errno().context("Failed to remove " + dir.string()));
        return result;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
      }
      if (type == DT_DIR) {
        auto st = walk(dir / name);
        if (!st && result) result = st;
      } else {
        names.emplace_back(name);
        if (names.size() >= 128) flush(dir, names);
      }
    }
  }

  // One job removes a batch of the files of one folder, through its descriptor.
  void flush(const fs::path& dir, std::vector<std::string>& names) {
    if (names.empty()) return;
    std::vector<std::string> batch;
    batch.swap(names);
    m_pool.push([dir, batch = std::move(batch)]() -> Status {
      UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return fail(Error::from_errno().context("Failed to remove " + dir.string()));
      for (const auto& name : batch)
        if (::unlinkat(fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
          return fail(Error::from_errno().context("Failed to remove " + (dir / name).string()));
      return {};
    });
  }

  FilePool m_pool{0};
  std::vector<fs::path> m_dirs;
};

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  TreeCopy copier(source);
  return copier.copy(source, destination);
}

Status copy_project_tree(const fs::path& source, const fs::path& destination, const ProjectCopyOptions& options) {
  ProjectCopy copier(options);
  return copier.run(source, destination);
}

Status copy_file_over(const fs::path& from, const fs::path& to, const std::function<bool()>& cancelled) {
  return copy_one_file(from, to, cancelled);
}

Status remove_tree(const fs::path& path) {
  TreeRemoval removal;
  return removal.run(path);
}

}  // namespace kivo
