// Unpacking an engine archive (.tar.zst) into the store.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "service/engine/download.hpp"
#include "service/util/archive.hpp"
#include "service/util/byte_stream.hpp"
#include "service/util/fs.hpp"
#include "service/util/shutdown.hpp"

namespace kivo {

namespace {

// A descriptor closed on destruction; closing it also drops its lock.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Lock the folder at `path` exclusively; without waiting when `wait` is false.
// -1 when it cannot be opened or (without waiting) another process holds it.
int lock_folder(const fs::path& path, bool wait) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The hidden folders this store makes beside a platform folder while it
// unpacks (".{platform}.extract-{uuid}") or swaps (".{platform}.old-{uuid}").
bool is_work_folder(const std::string& entry) {
  if (entry.size() < 2 || entry.front() != '.') return false;
  return entry.find(".extract-", 1) != std::string::npos || entry.find(".old-", 1) != std::string::npos;
}

// The hidden folders earlier runs left beside the version's platform folders
// when they were killed: each live extraction holds a lock on its own folder,
// so one that can be locked belongs to nobody. The caller holds the lock on `parent`.
std::vector<std::pair<fs::path, int>> claim_leftovers(const fs::path& parent) {
  std::vector<std::pair<fs::path, int>> claimed;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (!is_work_folder(entry)) continue;
    int fd = lock_folder(it->path(), false);
    if (fd >= 0) claimed.emplace_back(it->path(), fd);
  }
  return claimed;
}

using Unpack = std::function<Status(const fs::path& staging)>;

// The outermost folders that creating `dir` makes, outermost first, so that a
// failure can take them away again.
std::vector<fs::path> missing_ancestors(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

// Fill a fresh folder beside `target_dir` with `unpack`, then swap it in.
Status install_tree(const fs::path& target_dir, const Unpack& unpack) {
  std::error_code ec;
  fs::path parent = target_dir.parent_path();
  std::string name = target_dir.filename().string();
  if (parent.empty()) parent = ".";
  auto made = missing_ancestors(parent);
  fs::create_directories(parent, ec);
  if (ec) return fail(ec);
  auto result = [&]() -> Status {
    // Under the version folder's lock: claim what earlier runs left, and make
    // this run's folder and lock it before anyone can take it for a leftover.
    fs::path staging = parent / ("." + name + ".extract-" + new_uuid());
    std::vector<std::pair<fs::path, int>> leftovers;
    int staging_lock = -1;
    {
      Fd parent_lock(lock_folder(parent, true));
      if (parent_lock.fd < 0) return fail(Error::from_errno());
      leftovers = claim_leftovers(parent);
      fs::create_directory(staging, ec);
      if (ec) {
        for (auto& [path, fd] : leftovers) ::close(fd);
        return fail(ec);
      }
      staging_lock = lock_folder(staging, true);
    }
    Fd staging_guard_lock(staging_lock);
    ScopedRemove staging_guard(staging);
    for (auto& [path, fd] : leftovers) {
      remove_quietly(path);
      ::close(fd);
    }
    auto st = unpack(staging);
    if (!st) return st;
    auto swapped = replace_by_rename(staging, target_dir);
    if (!swapped) return swapped;
    staging_guard.release();
    return {};
  }();
  // A failure leaves no empty folders that only this call made.
  if (!result)
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (!fs::remove(*it, ec)) break;
  return result;
}

bool stop_requested() { return shutdown_requested(); }

}  // namespace

Status extract_engine_archive_blocking(const fs::path& target_dir, const fs::path& archive_path) {
  return install_tree(target_dir, [&](const fs::path& staging) -> Status {
    auto reader = ArchiveReader::open(archive_path, ArchiveFormat::tar_zst);
    if (!reader) return std::unexpected(reader.error());
    return reader->extract_all(staging, UnsafeEntryPaths::skip, stop_requested);
  });
}

Status extract_engine_stream_blocking(const fs::path& target_dir, ByteStream& stream) {
  // Nothing is made in the store for a download that fails before its first byte.
  if (!stream.wait_data()) {
    auto verdict = stream.wait_verdict();
    if (!verdict) return verdict;
  }
  return install_tree(target_dir, [&](const fs::path& staging) -> Status {
    auto reader = ArchiveReader::open_stream(stream, ArchiveFormat::tar_zst);
    Status unpacked = reader ? reader->extract_all(staging, UnsafeEntryPaths::skip, stop_requested)
                             : Status(std::unexpected(reader.error()));
    // The tree is kept only when the whole archive arrived with its digest.
    auto verdict = stream.wait_verdict();
    if (!unpacked) return unpacked;
    return verdict;
  });
}

}  // namespace kivo
