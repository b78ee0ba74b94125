#include "service/util/archive_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "service/util/unique_fd.hpp"

namespace kivo {

namespace {

constexpr int k_max_link_hops = 40;
// Open folders kept for reuse; beyond this the cache starts again.
constexpr std::size_t k_max_open_dirs = 128;

Error errno_error(std::string_view what, std::string_view rel) {
  return Error::from_errno().context(std::string(what) + " \"" + std::string(rel) + "\"");
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// The process's file-creation mask, read without changing it.
unsigned current_umask() {
#if defined(__linux__)
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Umask:")) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
#endif
  // Unknown: assume every bit may be masked, so modes are always set explicitly.
  return 0777;
}

// Open the folder `rel` below `root` with the kernel refusing any step out of
// `root` (through "..", absolute or escaping links). -1 with errno set; EXDEV
// (or ELOOP) when the path leads out; ENOSYS when the system cannot do it.
int open_beneath(int root, const std::string& rel) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
#else
  (void)root;
  (void)rel;
  errno = ENOSYS;
  return -1;
#endif
}

// The same without the kernel's help: follow the path ourselves, then open
// the real folders it names one by one, never following a link.
int open_beneath_by_hand(int root, const std::string& rel) {
  auto parts = resolve_beneath(root, {}, rel);
  if (!parts) {
    errno = EXDEV;
    return -1;
  }
  UniqueFd fd(::dup(root));
  for (const auto& part : *parts) {
    if (!fd) return -1;
    int next = ::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    fd.reset(next);
    errno = saved;
  }
  return fd.release();
}

Status write_all_at(int fd, const char* data, std::size_t size, std::int64_t offset, const std::string& rel) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error("Could not write", rel));
    }
    if (n == 0) {
      errno = ENOSPC;
      return fail(errno_error("Could not write", rel));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

timespec time_of(FileTime t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.seconds);
  ts.tv_nsec = t.nanoseconds;
  return ts;
}

}  // namespace

Error refused_entry(std::string_view name) {
  return Error("Refused to unpack \"" + std::string(name) + "\": it leads outside the target directory");
}

Error refused_link(std::string_view name, std::string_view target) {
  return Error("Refused to unpack link \"" + std::string(name) + "\" -> \"" + std::string(target) +
               "\": it points outside the target directory");
}

std::optional<std::vector<std::string>> resolve_beneath(int root_fd, std::vector<std::string> start,
                                                        std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  auto first = split(path);
  std::deque<std::string> todo(first.begin(), first.end());
  std::vector<std::string> at = std::move(start);
  int hops = 0;
  // Set while `at` names something that does not exist (or is no folder):
  // nothing below it can be a link, so its remaining parts are taken as written.
  std::size_t missing_from = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      if (missing_from > at.size()) missing_from = 0;
      continue;
    }
    at.push_back(std::move(part));
    if (missing_from) continue;
    std::string rel = join(at, at.size());
    struct stat st {};
    if (::fstatat(root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      missing_from = at.size();
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > k_max_link_hops) return std::nullopt;
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlinkat(root_fd, rel.c_str(), target.data(), target.size());
      if (n < 0) return std::nullopt;
      target.resize(static_cast<std::size_t>(n));
      if (target.empty() || target.front() == '/') return std::nullopt;
      at.pop_back();
      auto more = split(target);
      todo.insert(todo.begin(), more.begin(), more.end());
    } else if (!S_ISDIR(st.st_mode) && !todo.empty()) {
      missing_from = at.size();
    }
  }
  return at;
}

TreeWriter::TreeWriter(int root_fd) : m_root(root_fd), m_umask(current_umask()) {}

TreeWriter::TreeWriter(TreeWriter&& other) noexcept
    : m_root(std::exchange(other.m_root, -1)),
      m_umask(other.m_umask),
      m_beneath_supported(other.m_beneath_supported),
      m_has_links(other.m_has_links),
      m_dirs_stale(other.m_dirs_stale),
      m_dirs(std::move(other.m_dirs)),
      m_fixups(std::move(other.m_fixups)),
      m_file(std::exchange(other.m_file, -1)),
      m_file_name(std::move(other.m_file_name)),
      m_file_end(other.m_file_end) {
  other.m_dirs.clear();
}

TreeWriter::~TreeWriter() {
  forget_dirs();
  if (m_file >= 0) ::close(m_file);
  if (m_root >= 0) ::close(m_root);
}

Result<TreeWriter> TreeWriter::open(const std::filesystem::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno());
  return TreeWriter(fd);
}

void TreeWriter::forget_dirs() {
  for (auto& [_, fd] : m_dirs) ::close(fd);
  m_dirs.clear();
}

Result<int> TreeWriter::open_dir(const std::string& rel) {
  if (rel.empty()) return m_root;
  if (auto it = m_dirs.find(rel); it != m_dirs.end()) return it->second;
  int fd = -1;
  if (m_beneath_supported) {
    fd = open_beneath(m_root, rel);
    if (fd < 0 && errno == ENOSYS) m_beneath_supported = false;
  }
  if (!m_beneath_supported) fd = open_beneath_by_hand(m_root, rel);
  if (fd < 0) {
    m_open_errno = errno;
    if (errno != ENOENT) return fail(Error::from_errno());
    // Make the missing folders one by one, each inside its (checked) parent.
    auto parts = split(rel);
    int parent = m_root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string prefix = join(parts, i + 1);
      auto it = m_dirs.find(prefix);
      if (it == m_dirs.end()) {
        if (::mkdirat(parent, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
          m_open_errno = errno;
          return fail(Error::from_errno());
        }
        int next = m_beneath_supported ? open_beneath(m_root, prefix) : open_beneath_by_hand(m_root, prefix);
        if (next < 0) {
          m_open_errno = errno;
          return fail(Error::from_errno());
        }
        if (m_dirs.size() >= k_max_open_dirs) forget_dirs();
        it = m_dirs.emplace(prefix, next).first;
      }
      parent = it->second;
    }
    return parent;
  }
  if (m_dirs.size() >= k_max_open_dirs) forget_dirs();
  m_dirs.emplace(rel, fd);
  return fd;
}

Result<int> TreeWriter::parent_of(const std::string& rel, std::string_view& leaf) {
  if (m_dirs_stale) {
    forget_dirs();
    m_dirs_stale = false;
  }
  auto slash = rel.rfind('/');
  if (slash == std::string::npos) {
    leaf = rel;
    return m_root;
  }
  leaf = std::string_view(rel).substr(slash + 1);
  auto dir = open_dir(rel.substr(0, slash));
  if (!dir) {
    if (m_open_errno == EXDEV || m_open_errno == ELOOP) return fail(refused_entry(rel));
    return fail(std::move(dir.error()).context("Could not create \"" + rel + "\""));
  }
  return dir;
}

Result<bool> TreeWriter::clear_place(int dir, std::string_view leaf, const std::string& rel) {
  std::string name(leaf);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(errno_error("Could not replace", rel));
  }
  if (S_ISDIR(st.st_mode)) return true;
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(errno_error("Could not replace", rel));
  // A replaced link may have been the way to folders looked up earlier; they
  // are forgotten before the next lookup (the caller still uses `dir`).
  if (S_ISLNK(st.st_mode)) m_dirs_stale = true;
  return false;
}

Status TreeWriter::make_directory(const std::string& rel, unsigned perm, FileTime mtime) {
  std::string_view leaf;
  auto dir = parent_of(rel, leaf);
  if (!dir) return fail(std::move(dir.error()));
  std::string name(leaf);
  // Owner access while the folder is filled; its own mode comes at the end.
  if (::mkdirat(*dir, name.c_str(), 0700 | perm) != 0) {
    if (errno != EEXIST) return fail(errno_error("Could not create", rel));
    auto dir_stays = clear_place(*dir, leaf, rel);
    if (!dir_stays) return fail(std::move(dir_stays.error()));
    if (!*dir_stays && ::mkdirat(*dir, name.c_str(), 0700 | perm) != 0)
      return fail(errno_error("Could not create", rel));
  }
  m_fixups.push_back({rel, perm, mtime});
  return {};
}

Status TreeWriter::begin_file(const std::string& rel, unsigned perm) {
  std::string_view leaf;
  auto dir = parent_of(rel, leaf);
  if (!dir) return fail(std::move(dir.error()));
  std::string name(leaf);
  // A fresh folder mostly has nothing of that name: create first, and make
  // room only when something is there.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(*dir, name.c_str(), flags, perm));
  if (!fd && errno == EEXIST) {
    auto dir_stays = clear_place(*dir, leaf, rel);
    if (!dir_stays) return fail(std::move(dir_stays.error()));
    if (*dir_stays) return fail("Could not unpack \"" + rel + "\": a directory of that name is in the way");
    fd.reset(::openat(*dir, name.c_str(), flags, perm));
  }
  if (!fd) return fail(errno_error("Could not create", rel));
  if ((perm & m_umask) != 0 && ::fchmod(fd.get(), perm) != 0) return fail(errno_error("Could not create", rel));
  m_file = fd.release();
  m_file_name = rel;
  m_file_end = 0;
  return {};
}

Status TreeWriter::write(const char* data, std::size_t size, std::int64_t offset) {
  auto st = write_all_at(m_file, data, size, offset, m_file_name);
  if (!st) return st;
  m_file_end = std::max<std::int64_t>(m_file_end, offset + static_cast<std::int64_t>(size));
  return {};
}

Status TreeWriter::end_file(std::int64_t size, FileTime mtime) {
  UniqueFd fd(std::exchange(m_file, -1));
  // A sparse file whose last part is a hole.
  if (size > m_file_end && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
    return fail(errno_error("Could not write", m_file_name));
  if (mtime.set) {
    timespec times[2] = {{0, UTIME_OMIT}, time_of(mtime)};
    if (::futimens(fd.get(), times) != 0) return fail(errno_error("Could not write", m_file_name));
  }
  // Some file systems report a failed write only here.
  if (::close(fd.release()) != 0) return fail(errno_error("Could not write", m_file_name));
  return {};
}

Status TreeWriter::make_symlink(const std::string& rel, const std::string& target) {
  std::string_view leaf;
  auto dir = parent_of(rel, leaf);
  if (!dir) return fail(std::move(dir.error()));
  std::string name(leaf);
  m_has_links = true;
  if (::symlinkat(target.c_str(), *dir, name.c_str()) == 0) return {};
  if (errno != EEXIST) return fail(errno_error("Could not create", rel));
  auto dir_stays = clear_place(*dir, leaf, rel);
  if (!dir_stays) return fail(std::move(dir_stays.error()));
  if (*dir_stays) return fail("Could not unpack \"" + rel + "\": a directory of that name is in the way");
  if (::symlinkat(target.c_str(), *dir, name.c_str()) != 0) return fail(errno_error("Could not create", rel));
  return {};
}

Status TreeWriter::make_hardlink(const std::string& rel, const std::string& source) {
  std::string_view source_leaf;
  auto source_dir = parent_of(source, source_leaf);
  if (!source_dir) return fail(std::move(source_dir.error()));
  // Our own descriptor: looking up the target's folder may empty the cache.
  UniqueFd from_fd(::dup(*source_dir));
  if (!from_fd) return fail(errno_error("Could not create", rel));
  const int from = from_fd.get();
  std::string from_name(source_leaf);
  std::string_view leaf;
  auto dir = parent_of(rel, leaf);
  if (!dir) return fail(std::move(dir.error()));
  std::string name(leaf);
  // The source may itself be a link; the finished tree's check covers it.
  m_has_links = true;
  if (::linkat(from, from_name.c_str(), *dir, name.c_str(), 0) == 0) return {};
  if (errno != EEXIST) return fail(errno_error("Could not create", rel));
  auto dir_stays = clear_place(*dir, leaf, rel);
  if (!dir_stays) return fail(std::move(dir_stays.error()));
  if (*dir_stays) return fail("Could not unpack \"" + rel + "\": a directory of that name is in the way");
  if (::linkat(from, from_name.c_str(), *dir, name.c_str(), 0) != 0) return fail(errno_error("Could not create", rel));
  return {};
}

namespace {

// Call `visit` with each entry of the open folder `dir` but "." and "..",
// until it fails.
template <class Visit>
Status for_each_entry(int dir, const Visit& visit) {
  UniqueFd fd(::dup(dir));
  if (!fd) return fail(Error::from_errno());
  DIR* d = ::fdopendir(fd.get());
  if (!d) return fail(Error::from_errno());
  fd.release();  // owned by the stream now
  ::rewinddir(d);
  Status result;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    result = visit(*e);
    if (!result) break;
  }
  ::closedir(d);
  return result;
}

std::string entry_rel(const std::vector<std::string>& parts, std::string_view name) {
  std::string rel = join(parts, parts.size());
  if (!rel.empty()) rel += '/';
  rel += name;
  return rel;
}

// Check every link below the folder `dir` (open, at `parts` below the root).
Status check_links_below(int root, int dir, std::vector<std::string>& parts) {
  return for_each_entry(dir, [&](const dirent& e) -> Status {
    unsigned char type = e.d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) {
      char target[4096];
      ssize_t n = ::readlinkat(dir, e.d_name, target, sizeof target - 1);
      if (n < 0) return {};
      std::string_view text(target, static_cast<std::size_t>(n));
      if (!resolve_beneath(root, parts, text)) return fail(refused_link(entry_rel(parts, e.d_name), text));
    } else if (type == DT_DIR) {
      UniqueFd sub(::openat(dir, e.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return {};
      parts.emplace_back(e.d_name);
      Status result = check_links_below(root, sub.get(), parts);
      parts.pop_back();
      return result;
    }
    return {};
  });
}

// Follow the tree below `dir` as a copy that follows links would, and refuse
// a link that leads back into a folder on the way to it: a copy or pack of the
// tree would go round in it for good. `on_path` holds the folders (device and
// inode) from the root to `dir`. Every link is known to stay inside by now.
Status check_link_loops(int dir, std::vector<std::string>& parts, std::vector<std::pair<dev_t, ino_t>>& on_path) {
  return for_each_entry(dir, [&](const dirent& e) -> Status {
    struct stat own {}, st {};
    if (::fstatat(dir, e.d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const bool link = S_ISLNK(own.st_mode);
    if (link ? ::fstatat(dir, e.d_name, &st, 0) != 0 : (st = own, false)) return {};
    if (!S_ISDIR(st.st_mode)) return {};
    if (std::find(on_path.begin(), on_path.end(), std::pair{st.st_dev, st.st_ino}) != on_path.end()) {
      char target[4096];
      ssize_t n = ::readlinkat(dir, e.d_name, target, sizeof target - 1);
      return fail("Refused to unpack link \"" + entry_rel(parts, e.d_name) + "\" -> \"" +
                  std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) +
                  "\": it leads back into a folder that contains it (a loop)");
    }
    UniqueFd sub(::openat(dir, e.d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sub) return {};
    parts.emplace_back(e.d_name);
    on_path.emplace_back(st.st_dev, st.st_ino);
    Status result = check_link_loops(sub.get(), parts, on_path);
    on_path.pop_back();
    parts.pop_back();
    return result;
  });
}

}  // namespace

Status TreeWriter::finish() {
  forget_dirs();
  // Deepest first, so a folder without write access is closed after its contents.
  for (auto it = m_fixups.rbegin(); it != m_fixups.rend(); ++it) {
    std::string_view leaf;
    auto dir = parent_of(it->rel, leaf);
    if (!dir) return fail(std::move(dir.error()));
    std::string name(leaf);
    // Made with the owner's access added and the creation mask applied; set only where that differs.
    if (((it->perm | 0700) & ~m_umask) != it->perm && ::fchmodat(*dir, name.c_str(), it->perm, 0) != 0)
      return fail(errno_error("Could not create", it->rel));
    if (it->mtime.set) {
      timespec times[2] = {{0, UTIME_OMIT}, time_of(it->mtime)};
      if (::utimensat(*dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno_error("Could not create", it->rel));
    }
  }
  forget_dirs();
  if (!m_has_links) return {};
  std::vector<std::string> parts;
  if (auto st = check_links_below(m_root, m_root, parts); !st) return st;
  // What the store accepts, a pack must be able to copy: no link may lead round in a loop.
  struct stat root {};
  if (::fstat(m_root, &root) != 0) return fail(Error::from_errno());
  std::vector<std::pair<dev_t, ino_t>> on_path{{root.st_dev, root.st_ino}};
  return check_link_loops(m_root, parts, on_path);
}

}  // namespace kivo
