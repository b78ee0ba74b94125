/*
 * Copies a folder tree and checks paths for the Android build while refusing symbolic links
 * instead of following them. The tree copy creates folders itself and hands each regular file to
 * the file copy; a link or special file ends it with an error, and what was already copied stays
 * in place. The path check changes nothing and speaks only for the moment it runs.
 */
#include "service/android/work_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "service/util/unique_fd.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

Error path_error(const fs::path& path, int code) {
  return Error::from_code(std::error_code(code, std::generic_category())).context(path.string());
}

Status copy_file_without_links(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // With O_NOFOLLOW, a link as the last component makes open fail with ELOOP, which gets the link
  // message.
  if (in.get() < 0) return fail(errno == ELOOP ? android_link_refused(from) : path_error(from, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(path_error(from, errno));
  // Type and mode come from the open descriptor, so they describe the very file being read.
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file in the Android build: " + from.string());
  // O_EXCL makes an existing target an error, so nothing is overwritten.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return fail(path_error(to, errno));
  std::array<char, 64 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path_error(from, errno));
    if (n == 0) break;
    // A write may take less than asked: if 40000 of 65536 bytes go out, the next starts at offset
    // 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(path_error(to, errno));
      done += w;
    }
  }
  // The creation mask may have taken bits the source has.
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return fail(path_error(to, errno));
  // Closed by hand so that an error reported at close fails the copy.
  if (::close(out.release()) != 0) return fail(path_error(to, errno));
  return {};
}

}  // namespace

Error android_link_refused(const fs::path& path) {
  return Error("Symbolic links are not followed in the Android build: " + path.string());
}

// Checks `root`, then each component below it: for "w" and "w/app/build" that is "w", "w/app",
// "w/app/build". `path` must lie at or below `root`.
Status refuse_links_on_path(const fs::path& root, const fs::path& path) {
  fs::path at = root;
  auto check = [&]() -> std::optional<Status> {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // Nothing exists from here down, so no later component can be a link and the walk ends in
      // success.
      if (errno == ENOENT || errno == ENOTDIR) return Status{};
      return Status(fail(path_error(at, errno)));
    }
    if (S_ISLNK(st.st_mode)) return Status(fail(android_link_refused(at)));
    return std::nullopt;
  };
  if (auto done = check()) return *done;
  for (const auto& part : path.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (auto done = check()) return *done;
  }
  return {};
}

Status copy_tree_without_links(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto top = fs::symlink_status(from, ec);
  if (ec) return fail(path_error(from, ec.value()));
  if (fs::is_symlink(top)) return fail(android_link_refused(from));
  if (!fs::is_directory(top)) return fail("Not a folder in the Android build: " + from.string());
  // `to` must not exist yet, but its parent must.
  if (::mkdir(to.c_str(), 0777) != 0) return fail(path_error(to, errno));
  // The walk never enters a linked folder: links are refused where they stand.
  fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
  if (ec) return fail(path_error(from, ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(path_error(it->path(), ec.value()));
    const fs::path& path = it->path();
    const fs::path target = to / path.lexically_relative(from);
    auto status = it->symlink_status(ec);
    if (ec) return fail(path_error(path, ec.value()));
    if (fs::is_symlink(status)) return fail(android_link_refused(path));
    if (fs::is_directory(status)) {
      if (::mkdir(target.c_str(), 0777) != 0) return fail(path_error(target, errno));
    } else if (fs::is_regular_file(status)) {
      if (auto st = copy_file_without_links(path, target); !st) return st;
    } else {
      return fail("Not a regular file in the Android build: " + path.string());
    }
  }
  // A failed step can turn the iterator into the end one, leaving the loop with the error still in
  // `ec`.
  if (ec) return fail(path_error(from, ec.value()));
  return {};
}

}  // namespace kivo
