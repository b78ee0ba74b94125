#include "service/util/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include "service/util/text.hpp"

namespace kivo {

namespace {

Error path_error(std::string_view verb, const fs::path& path, int err) {
  return Error::from_code(std::error_code(err, std::generic_category()))
      .context("Failed to " + std::string(verb) + " " + path.string());
}

Error not_regular_error(const fs::path& path, std::string_view kind) {
  return Error("Cannot read " + path.string() + ": it is " + std::string(kind) + ", not a regular file.");
}

// The kind of what `path` names, seen on the descriptor or a stat of it, with
// "a link to" in front when the name itself is a symbolic link.
std::string kind_behind(const fs::path& path, mode_t mode) {
  struct stat own {};
  std::string kind(file_kind_text(mode));
  if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return "a link to " + kind;
  return kind;
}

// Temporary names stay within one file name's limit however long the target's is.
constexpr std::size_t k_name_max = 255;

}  // namespace

std::string_view file_kind_text(unsigned mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

std::string describe_file_kind(const fs::path& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return errno == ENOENT ? "missing" : "an entry that cannot be examined";
  if (!S_ISLNK(own.st_mode)) return std::string(file_kind_text(own.st_mode));
  struct stat behind {};
  if (::stat(path.c_str(), &behind) != 0) return "a link that cannot be followed";
  return "a link to " + std::string(file_kind_text(behind.st_mode));
}

Result<UniqueFd> open_regular_file(const fs::path& path) {
  // Refused before any open where the kind is plain already: opening a device
  // may have effects of its own.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
    return fail(not_regular_error(path, kind_behind(path, before.st_mode)));
  // Not waiting: a FIFO swapped in after the look above must not hang the open
  // for want of a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat now {};
    if (err == ENXIO && ::stat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode))  // a socket
      return fail(not_regular_error(path, kind_behind(path, now.st_mode)));
    return fail(path_error("read", path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(path_error("read", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error(path, kind_behind(path, st.st_mode)));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(path_error("read", path, errno));
  return fd;
}

Result<std::string> read_file(const fs::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(std::move(fd.error()));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_error("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_file_utf8(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes))
    return fail(Error("stream did not contain valid UTF-8").context("Failed to read " + path.string()));
  return bytes;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::path target = path;
  // Write through a symbolic link to the file it names, so the link survives.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    auto resolved = fs::weakly_canonical(path, ec);
    if (ec) return fail(path_error("write", path, ec.value()));
    target = resolved;
  }
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    keep_mode = true;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string suffix = ".tmp-" + new_uuid();
  std::string stem = target.filename().string();
  // A target whose name is near the limit still gets a temporary beside it;
  // the target's own name, if too long, fails at the rename below with its path.
  if (1 + stem.size() + suffix.size() > k_name_max) stem.resize(k_name_max - 1 - suffix.size());
  fs::path tmp = dir / ("." + stem + suffix);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep_mode ? 0600 : 0666));
  if (!fd) return fail(path_error("write", path, errno));
  auto cleanup_fail = [&](int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return fail(path_error("write", path, err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup_fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (keep_mode && ::fchmod(fd.get(), mode) != 0) return cleanup_fail(errno);
  if (::fsync(fd.get()) != 0) return cleanup_fail(errno);
  if (::close(fd.release()) != 0) return cleanup_fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return cleanup_fail(errno);
  return {};
}

std::string new_uuid() {
  // 122 random bits with the version (4) and variant (RFC 4122) bits set; made
  // here rather than by libuuid, which every start would otherwise load.
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) {
      std::random_device rd;
      for (auto& c : b) c = static_cast<unsigned char>(rd());
      break;
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[b[i] >> 4];
    text += digits[b[i] & 0x0F];
  }
  return text;
}

fs::path temp_path(std::string_view pattern) {
  std::string name(pattern);
  auto at = name.find("{}");
  auto id = new_uuid();
  if (at == std::string::npos)
    name += id;
  else
    name.replace(at, 2, id);
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / name;
}

Status check_path_segment(std::string_view text, std::string_view what) {
  bool bad = text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
             text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos;
  if (bad) return fail("Invalid " + std::string(what) + ": \"" + std::string(text) + "\"");
  return {};
}

Status replace_by_rename(const fs::path& fresh, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
#if defined(__linux__)
    // One step: at every moment `target` is either the old tree or the new
    // one, even when the process is killed on the way.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      remove_quietly(fresh);
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(Error::from_errno());
#endif
    // A file system without an exchange: the old tree is moved aside first
    // and put back when the move fails.
    fs::path old = target.parent_path() / ("." + target.filename().string() + ".old-" + new_uuid());
    fs::rename(target, old, ec);
    if (ec) return fail(ec);
    fs::rename(fresh, target, ec);
    if (ec) {
      std::error_code ignored;
      fs::rename(old, target, ignored);
      return fail(ec);
    }
    remove_quietly(old);
    return {};
  }
  fs::rename(fresh, target, ec);
  if (ec) return fail(ec);
  return {};
}

Status recreate_empty_dir(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    fs::remove_all(path, ec);
    if (ec) return fail(ec);
  }
  fs::create_directories(path, ec);
  if (ec) return fail(ec);
  return {};
}

namespace {

// Give every folder of the tree at `path` its owner's full access (links are
// not followed), so that a tree unpacked with folders such as 0555 or 0000 can
// be emptied.
void make_folders_writable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    make_folders_writable(it->path());
}

}  // namespace

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  make_folders_writable(path);
  fs::remove_all(path, ec);
}

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace kivo
