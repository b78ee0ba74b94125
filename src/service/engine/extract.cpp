// Unpacking an engine archive (.tar.zst) into the store.
#include "service/engine/download.hpp"
#include "service/util/archive.hpp"
#include "service/util/fs.hpp"

namespace kivo {

namespace {

Status unpack_into(const fs::path& root_dir, const fs::path& archive_path) {
  auto reader = ArchiveReader::open(archive_path, ArchiveFormat::tar_zst);
  if (!reader) return std::unexpected(reader.error());
  return reader->extract_all(root_dir, UnsafeEntryPaths::skip);
}

}  // namespace

Status extract_engine_archive_blocking(const fs::path& target_dir, const fs::path& archive_path) {
  std::error_code ec;
  fs::path parent = target_dir.parent_path();
  std::string name = target_dir.filename().string();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(ec);
  }
  fs::path staging = parent / ("." + name + ".extract-" + new_uuid());
  fs::create_directory(staging, ec);
  if (ec) return fail(ec);
  ScopedRemove staging_guard(staging);

  auto st = unpack_into(staging, archive_path);
  if (!st) return st;

  // Swap the new tree in; the old one is set aside first so that a failed
  // rename can put it back.
  fs::path old;
  if (fs::exists(fs::symlink_status(target_dir, ec))) {
    old = parent / ("." + name + ".old-" + new_uuid());
    fs::rename(target_dir, old, ec);
    if (ec) return fail(ec);
  }
  fs::rename(staging, target_dir, ec);
  if (ec) {
    std::error_code ignored;
    if (!old.empty()) fs::rename(old, target_dir, ignored);
    return fail(ec);
  }
  staging_guard.release();
  if (!old.empty()) remove_quietly(old);
  return {};
}

}  // namespace kivo
