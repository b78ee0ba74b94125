/*
 * Saves encoded picture bytes under a base folder and returns the path written. The two folders
 * below the base are opened one from the other by descriptor, and the file is created and renamed
 * relative to the last of them, so the path is not resolved again between steps. The bytes go to a
 * temporary file first and get their final name only once complete, with an extension taken from
 * their signature. Failures come back as a Result carrying the system's message or a refusal.
 */
#include "gui/app/actions/screenshot_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "service/util/unique_fd.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

// Open (creating when missing) the folder `name` below `parent`, never through a link.
Result<UniqueFd> open_folder(int parent, const std::string& name, const fs::path& shown, bool shared) {
  // A folder that already exists is no failure here. The open below then decides whether it can be
  // used.
  if (::mkdirat(parent, name.c_str(), shared ? 0700 : 0777) != 0 && errno != EEXIST) return fail(system_text(errno));
  // O_NOFOLLOW covers the last component, which is the whole of `name`; a link or a plain file in
  // its place ends as ELOOP or ENOTDIR.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(fmt::format("Refusing to save into {}: it is not a folder of its own", shown.string()));
    return fail(system_text(errno));
  }
  if (shared) {
    // The owner is read from the open descriptor, so the answer is about the very folder that will
    // be written to, even if the name is changed meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())
      return fail(fmt::format("Refusing to save into {}: it belongs to another user", shown.string()));
  }
  return fd;
}

// The stamp is fourteen digits in UTC with a resolution of one second, so two pictures taken
// within a second share it and the numbering in save_screenshot_file tells them apart.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string_view picture_extension(const std::vector<std::uint8_t>& b) {
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i)
      if (b[at + i] != static_cast<std::uint8_t>(sig[i])) return false;
    return true;
  };
  // RIFF also begins other formats such as WAV, so bytes 8 to 11 must match as well. Bytes 4 to 7
  // hold a length and are skipped.
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  return "bin";
}

Result<fs::path> save_screenshot_file(const fs::path& base, bool shared_base, std::chrono::system_clock::time_point now,
                                      const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  // A shared base has to exist already; if it is missing, the open below reports it.
  if (!shared_base) {
    fs::create_directories(base, ec);
    if (ec) return fail(ec.message());
  }
  UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base_fd.get() < 0) return fail(system_text(errno));
  auto kivo_dir = open_folder(base_fd.get(), ".kivo", base / ".kivo", shared_base);
  if (!kivo_dir) return fail(std::move(kivo_dir.error()));
  UniqueFd kivo_fd = std::move(*kivo_dir);
  const fs::path dir = base / ".kivo" / "screenshots";
  auto shots_dir = open_folder(kivo_fd.get(), "screenshots", dir, shared_base);
  if (!shots_dir) return fail(std::move(shots_dir.error()));
  UniqueFd dir_fd = std::move(*shots_dir);

  const std::string stamp = utc_stamp(now);
  const std::string_view ext = picture_extension(bytes);
  const std::string temp = fmt::format(".shot-{}-{}.part", stamp, ::getpid());
  UniqueFd out(::openat(dir_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(system_text(errno));
  // The error number comes in by value, so the unlink cannot overwrite errno before the message is
  // made.
  auto discard = [&](int err) {
    ::unlinkat(dir_fd.get(), temp.c_str(), 0);
    return fail(system_text(err));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the buffer: if 4096 of 10000 bytes go out, the next round
    // starts at offset 4096 with 5904 left.
    ssize_t n = ::write(out.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // This gives 0600 under a shared base and 0644 otherwise. Unlike the mode passed at creation,
  // fchmod is not reduced by the umask.
  if (::fchmod(out.get(), 0644 & ~(shared_base ? 0077 : 0)) != 0) return discard(errno);
  // The kernel tests for the name and renames in one step, so another process cannot take the name
  // in between. Only EEXIST moves on to the next number.
  for (unsigned n = 0;; ++n) {
    std::string name = n == 0 ? fmt::format("shot-{}.{}", stamp, ext) : fmt::format("shot-{}-{}.{}", stamp, n, ext);
    if (::renameat2(dir_fd.get(), temp.c_str(), dir_fd.get(), name.c_str(), RENAME_NOREPLACE) == 0) return dir / name;
    if (errno != EEXIST) return discard(errno);
  }
}

}  // namespace kivo::gui
