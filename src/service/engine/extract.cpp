// Unpacking an engine archive (.tar.zst) into the store.
#include <sys/stat.h>

#include <memory>

#include <archive.h>
#include <archive_entry.h>

#include "service/engine/download.hpp"
#include "service/util/fs.hpp"

namespace kivo {

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

Error archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text && *text ? std::string(text) : std::string(fallback));
}

// The entry's path beneath the target: leading slashes and "." components
// dropped; absent when a ".." component would climb out.
std::optional<fs::path> entry_relative_path(std::string_view raw) {
  fs::path out;
  std::size_t i = 0;
  while (i <= raw.size()) {
    auto j = raw.find('/', i);
    if (j == std::string_view::npos) j = raw.size();
    auto part = raw.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    i = j + 1;
  }
  return out;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// Refuse an entry whose parent directory, through links already unpacked,
// lies outside `root` (a canonical path).
Status check_parent_inside(const fs::path& root, const fs::path& rel) {
  fs::path current = root;
  for (const auto& part : rel.parent_path()) {
    current /= part;
    std::error_code ec;
    auto st = fs::symlink_status(current, ec);
    // What does not exist yet is created as a plain directory.
    if (ec || !fs::exists(st)) return {};
    if (fs::is_symlink(st)) {
      auto real = fs::canonical(current, ec);
      if (ec || !is_within(real, root))
        return fail("Refused to unpack \"" + rel.string() +
                    "\": its parent directory lies outside the target directory");
      current = real;
    }
  }
  return {};
}

// A link may only name something inside the target.
bool link_stays_inside(const fs::path& rel, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto resolved = (rel.parent_path() / std::string(target)).lexically_normal();
  return resolved.empty() || *resolved.begin() != "..";
}

Status copy_data(archive* in, archive* out) {
  const void* block;
  size_t size;
  la_int64_t offset;
  for (;;) {
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(archive_error(in, "could not read the archive"));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return fail(archive_error(out, "could not write an unpacked file"));
  }
}

Status unpack_into(const fs::path& root_dir, const fs::path& archive_path) {
  std::error_code ec;
  fs::path root = fs::canonical(root_dir, ec);
  if (ec) return fail(ec);

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  archive_read_support_filter_zstd(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return fail(archive_error(in.get(), "could not open the archive"));

  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  // Owners, ACLs, flags and extended attributes are not restored; existing
  // entries are unlinked first so that an earlier link is never written through.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (first) {
      first = false;
      if (rc != ARCHIVE_FATAL && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_ZSTD)
        return fail("the archive is not zstd-compressed");
    }
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_error(in.get(), "could not read the archive"));

    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    auto rel = raw ? entry_relative_path(raw) : std::nullopt;
    if (!rel || rel->empty()) continue;  // climbs out, or names the target itself

    const char* hardlink = archive_entry_hardlink(entry);
    auto type = archive_entry_filetype(entry);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;  // devices, FIFOs, sockets

    auto inside = check_parent_inside(root, *rel);
    if (!inside) return inside;
    if (!hardlink && type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*rel, target))
        return fail("Refused to unpack link \"" + rel->string() + "\" -> \"" + std::string(target ? target : "") +
                    "\": it points outside the target directory");
    }
    if (hardlink) {
      auto link_rel = entry_relative_path(hardlink);
      if (!link_rel || link_rel->empty())
        return fail("Refused to unpack link \"" + rel->string() + "\" -> \"" + hardlink +
                    "\": it points outside the target directory");
      auto link_inside = check_parent_inside(root, *link_rel);
      if (!link_inside) return link_inside;
      archive_entry_copy_hardlink(entry, (root / *link_rel).c_str());
    }
    archive_entry_copy_pathname(entry, (root / *rel).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    rc = archive_write_header(out.get(), entry);
    if (rc < ARCHIVE_WARN) return fail(archive_error(out.get(), "could not unpack an entry"));
    if (archive_entry_size(entry) > 0) {
      auto st = copy_data(in.get(), out.get());
      if (!st) return st;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail(archive_error(out.get(), "could not unpack an entry"));
  }
  // Directory permissions and times are applied here, after their contents.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error(out.get(), "could not finish unpacking"));
  return {};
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
