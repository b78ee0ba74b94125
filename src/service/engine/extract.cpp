// Unpacking an engine archive (.tar.zst) into the store, and putting the
// unpacked tree in place once the record names it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <functional>
#include <optional>
#include <vector>

#include "service/engine/download.hpp"
#include "service/util/archive.hpp"
#include "service/util/byte_stream.hpp"
#include "service/util/fs.hpp"
#include "service/util/shutdown.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace {

// Lock the folder at `path` exclusively; without waiting when `wait` is false.
// Empty when it cannot be opened or (without waiting) another process holds it.
UniqueFd lock_folder(const fs::path& path, LockWait wait) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fd;
  if (int e = lock_exclusive(fd.get(), wait); e != 0) {
    errno = e;
    return {};
  }
  return fd;
}

std::optional<ino_t> inode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

// The hidden folders this store makes beside a platform folder:
// ".{platform}.extract-{uuid}" while it unpacks, ".{platform}.ready-{digest}-{inode}"
// once the tree is complete and verified (the digest of its archive, and the
// inode of the folder as it was made, so that after a swap the name tells
// which of the two trees it holds), ".{platform}.old-{uuid}" while it swaps.
struct WorkFolder {
  enum class Kind { extract, ready, old } kind;
  std::string platform;
  std::string digest;  // ready only
  ino_t inode = 0;     // ready only
};

std::optional<WorkFolder> parse_work_folder(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  for (auto [marker, kind] : {std::pair{std::string_view(".extract-"), WorkFolder::Kind::extract},
                              std::pair{std::string_view(".ready-"), WorkFolder::Kind::ready},
                              std::pair{std::string_view(".old-"), WorkFolder::Kind::old}}) {
    auto at = name.find(marker, 1);
    if (at == std::string_view::npos || at < 2) continue;
    WorkFolder folder{kind, std::string(name.substr(1, at - 1)), {}, 0};
    if (kind != WorkFolder::Kind::ready) return folder;
    std::string_view rest = name.substr(at + marker.size());
    auto dash = rest.rfind('-');
    if (dash == std::string_view::npos) return folder;
    folder.digest = std::string(rest.substr(0, dash));
    std::string_view number = rest.substr(dash + 1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), folder.inode);
    if (ec != std::errc() || end != number.data() + number.size()) folder.inode = 0;
    return folder;
  }
  return std::nullopt;
}

// Does the store's record name `digest` for `platform` of the version folder `version_dir`?
bool recorded(const std::optional<EngineMeta>& meta, const fs::path& version_dir, const std::string& platform,
              const std::string& digest) {
  if (!meta || digest.empty()) return false;
  auto version = meta->downloads.find(version_dir.filename().string());
  if (version == meta->downloads.end()) return false;
  auto known = version->second.platforms.find(platform);
  return known != version->second.platforms.end() && ascii_lower(known->second.sha256) == digest;
}

using Claimed = std::vector<std::pair<fs::path, UniqueFd>>;

// Settle what earlier runs left beside the platform folders of `version_dir`
// when they were killed: a complete tree that the record already names but that
// was not swapped in yet goes in now; any other folder that no live run holds
// is claimed for removal. The caller holds the lock on `version_dir` and
// removes the claimed folders once it has let the lock go.
Claimed settle_locked(const fs::path& version_dir) {
  Claimed claimed;
  std::optional<EngineMeta> meta;
  bool meta_read = false;
  std::error_code ec;
  for (fs::directory_iterator it(version_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    auto folder = parse_work_folder(entry.filename().string());
    if (!folder) continue;
    UniqueFd held = lock_folder(entry, LockWait::no_wait);
    if (!held) continue;  // a live run's, or not a folder
    if (folder->kind == WorkFolder::Kind::ready && folder->inode != 0 && inode_of(entry) == folder->inode) {
      if (!meta_read) {
        meta = load_engine_meta(version_dir.parent_path() / "meta.json");
        meta_read = true;
      }
      // Its old tree, now at the work folder's name, is removed on the way.
      if (recorded(meta, version_dir, folder->platform, folder->digest) &&
          replace_by_rename(entry, version_dir / folder->platform))
        continue;
    }
    claimed.emplace_back(entry, std::move(held));
  }
  return claimed;
}

void remove_claimed(Claimed& claimed) {
  for (auto& [path, fd] : claimed) {
    remove_quietly(path);
    fd.reset();
  }
  claimed.clear();
}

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

using Unpack = std::function<Status(const fs::path& staging)>;

// Fill a fresh folder beside `target_dir` with `unpack` and name it ready for
// `digest`; the folder stays held by the returned value.
Result<StagedEngine> stage_tree(const fs::path& target_dir, const std::string& digest, const Unpack& unpack) {
  std::error_code ec;
  fs::path parent = target_dir.parent_path();
  std::string name = target_dir.filename().string();
  if (parent.empty()) parent = ".";
  auto made = missing_ancestors(parent);
  fs::create_directories(parent, ec);
  if (ec) return fail(ec);
  auto result = [&]() -> Result<StagedEngine> {
    // Under the version folder's lock: settle what earlier runs left, and make
    // this run's folder and lock it before anyone can take it for a leftover.
    fs::path staging = parent / ("." + name + ".extract-" + new_uuid());
    Claimed leftovers;
    UniqueFd staging_lock;
    {
      UniqueFd parent_lock = lock_folder(parent, LockWait::wait);
      if (!parent_lock) return fail(Error::from_errno());
      leftovers = settle_locked(parent);
      fs::create_directory(staging, ec);
      if (ec) {
        leftovers.clear();
        return fail(ec);
      }
      staging_lock = lock_folder(staging, LockWait::wait);
    }
    ScopedRemove staging_guard(staging);
    remove_claimed(leftovers);
    auto st = unpack(staging);
    if (!st) return fail(std::move(st.error()));
    auto inode = inode_of(staging);
    if (!inode) return fail(Error::from_errno());
    fs::path ready = parent / ("." + name + ".ready-" + ascii_lower(digest) + "-" + std::to_string(*inode));
    fs::rename(staging, ready, ec);
    if (ec) return fail(ec);
    staging_guard.release();
    return StagedEngine(target_dir, std::move(ready), std::move(staging_lock));
  }();
  // A failure leaves no empty folders that only this call made.
  if (!result)
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (!fs::remove(*it, ec)) break;
  return result;
}

bool stop_requested() { return shutdown_requested(); }

}  // namespace

StagedEngine::StagedEngine(fs::path target, fs::path path, UniqueFd lock)
    : m_target(std::move(target)), m_path(std::move(path)), m_lock(std::move(lock)) {}

StagedEngine::StagedEngine(StagedEngine&& other) noexcept
    : m_target(std::move(other.m_target)), m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}

StagedEngine& StagedEngine::operator=(StagedEngine&& other) noexcept {
  if (this != &other) {
    drop();
    m_target = std::move(other.m_target);
    m_path = std::exchange(other.m_path, {});
    m_lock = std::move(other.m_lock);
  }
  return *this;
}

StagedEngine::~StagedEngine() { drop(); }

void StagedEngine::drop() {
  if (!m_path.empty()) remove_quietly(m_path);
  m_path.clear();
  m_lock.reset();
}

Status StagedEngine::install() {
  if (m_path.empty()) return {};
  // Under the version folder's lock, so that no settling of leftovers runs between.
  UniqueFd version_lock = lock_folder(m_target.parent_path(), LockWait::wait);
  if (!version_lock) return fail(Error::from_errno());
  auto swapped = replace_by_rename(m_path, m_target);
  if (!swapped) return swapped;
  m_path.clear();
  m_lock.reset();
  return {};
}

void settle_engine_version_dir(const fs::path& version_dir) {
  Claimed claimed;
  {
    UniqueFd lock = lock_folder(version_dir, LockWait::wait);
    if (!lock) return;
    claimed = settle_locked(version_dir);
  }
  remove_claimed(claimed);
}

Status extract_engine_archive_blocking(const fs::path& target_dir, const fs::path& archive_path) {
  auto staged = stage_tree(target_dir, "archive", [&](const fs::path& staging) -> Status {
    auto reader = ArchiveReader::open(archive_path, ArchiveFormat::tar_zst);
    if (!reader) return std::unexpected(reader.error());
    return reader->extract_all(staging, UnsafeEntryPaths::skip, stop_requested);
  });
  if (!staged) return fail(std::move(staged.error()));
  return staged->install();
}

Result<StagedEngine> stage_engine_stream_blocking(const fs::path& target_dir, ByteStream& stream,
                                                  const std::string& sha256) {
  // Nothing is made in the store for a download that fails before its first byte.
  if (!stream.wait_data()) {
    auto verdict = stream.wait_verdict();
    if (!verdict) return fail(std::move(verdict.error()));
  }
  return stage_tree(target_dir, sha256, [&](const fs::path& staging) -> Status {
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
