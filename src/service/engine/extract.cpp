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

  auto swapped = replace_by_rename(staging, target_dir);
  if (!swapped) return swapped;
  staging_guard.release();
  return {};
}

}  // namespace kivo
