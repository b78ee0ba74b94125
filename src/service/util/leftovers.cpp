#include "service/util/leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "service/util/fs.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

Error errno_error(int e) { return Error::from_code(std::error_code(e, std::generic_category())); }

// An unnamed file in `dir`, locked, then linked in at `path`. Empty with `err`
// set when the file system or the system cannot do this (the caller falls back).
UniqueFd create_unnamed_then_link(const fs::path& path, int& err) {
#if defined(O_TMPFILE)
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd) {
    err = errno;
    return {};
  }
  if ((err = lock_exclusive(fd.get())) != 0) return {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    err = errno;
    return {};
  }
  return fd;
#else
  (void)path;
  err = EOPNOTSUPP;
  return {};
#endif
}

bool cannot_make_unnamed(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOENT || e == EPERM; }

}  // namespace

Result<int> create_held_file(const fs::path& path) {
  int err = 0;
  UniqueFd fd = create_unnamed_then_link(path, err);
  if (fd) return fd.release();
  if (!cannot_make_unnamed(err)) return fail(errno_error(err));
  // Where unnamed files are not possible the lock follows the creation; a sweep
  // in the moment between would find the file and take it.
  fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(Error::from_errno());
  if (int e = lock_exclusive(fd.get()); e != 0) {
    ::unlink(path.c_str());
    return fail(errno_error(e));
  }
  return fd.release();
}

void remove_unheld_files(const fs::path& dir, const std::function<bool(std::string_view name)>& is_ours) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_ours(name)) continue;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat held {}, named {};
    // Locked by nobody, a regular file, and still the file of that name.
    if (lock_exclusive(fd.get(), LockWait::no_wait) == 0 && ::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(it->path().c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      (void)::unlink(it->path().c_str());
  }
}

namespace {

bool same_file(int fd, const fs::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

Result<UniqueFd> create_held_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail(Error::from_errno());
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(Error::from_errno());
  if (int e = lock_exclusive(fd.get()); e != 0) return fail(errno_error(e));
  // A sweep that came between the folder's making and its lock took it.
  if (!same_file(fd.get(), path)) return fail(Error::from_code(std::make_error_code(std::errc::no_such_file_or_directory)));
  return fd;
}

void remove_unheld_dirs(const fs::path& dir, const std::function<bool(std::string_view name)>& is_ours) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_ours(name)) continue;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    if (lock_exclusive(fd.get(), LockWait::no_wait) == 0 && same_file(fd.get(), it->path())) remove_quietly(it->path());
  }
}

Result<HeldTempDir> HeldTempDir::create(std::string_view pattern) {
  // A fresh name each time a sweep takes the folder in the moment before its lock.
  for (int attempt = 0;; ++attempt) {
    fs::path path = temp_path(pattern);
    auto held = create_held_dir(path);
    if (held) return HeldTempDir(std::move(path), std::move(*held));
    if (attempt == 3 || !held.error().is(ErrorKind::not_found)) return fail(std::move(held.error()));
  }
}

void HeldTempDir::remove_abandoned(std::string_view pattern) {
  const auto at = pattern.find("{}");
  const std::string head(pattern.substr(0, at));
  const std::string tail(at == std::string_view::npos ? std::string_view() : pattern.substr(at + 2));
  const fs::path dir = temp_path(pattern).parent_path();
  remove_unheld_dirs(dir, [&](std::string_view name) {
    return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
  });
}

HeldTempDir::HeldTempDir(HeldTempDir&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}

HeldTempDir::~HeldTempDir() {
  if (!m_path.empty()) remove_quietly(m_path);
}

}  // namespace kivo
