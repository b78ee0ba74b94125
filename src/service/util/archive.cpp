#include "service/util/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

namespace kivo {

namespace fs = std::filesystem;

namespace {

Error archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text && *text ? std::string(text) : std::string(fallback));
}

Error refused_entry(std::string_view name) {
  return Error("Refused to unpack \"" + std::string(name) + "\": it leads outside the target directory");
}

Error refused_link(const fs::path& name, std::string_view target) {
  return Error("Refused to unpack link \"" + name.string() + "\" -> \"" + std::string(target) +
               "\": it points outside the target directory");
}

// `name` as a relative path without "." parts; nothing when it is absolute
// (unless leading slashes may be dropped) or has a ".." part.
std::optional<fs::path> relative_entry_path(std::string_view name, bool drop_root) {
  if (!drop_root && !name.empty() && name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t i = 0;
  while (i <= name.size()) {
    auto j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    auto part = name.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    i = j + 1;
  }
  return out;
}

// True when the link at `entry` (relative) with `target` stays inside the folder.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path joined = (entry.parent_path() / std::string(target)).lexically_normal();
  return joined.empty() || *joined.begin() != "..";
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// Refuse an entry whose parent directory, through links unpacked earlier,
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
      if (ec || !is_within(real, root)) return fail(refused_entry(rel.string()));
      current = real;
    }
  }
  return {};
}

}  // namespace

struct ArchiveReader::State {
  int fd = -1;
  archive* reader = nullptr;
  archive_entry* pending = nullptr;
  bool opened = false;
  bool at_end = false;
  ArchiveFormat format = ArchiveFormat::tar_gz;

  ~State() {
    if (reader) archive_read_free(reader);
    if (fd >= 0) ::close(fd);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

Result<ArchiveReader> ArchiveReader::open(const fs::path& path, ArchiveFormat format) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno());
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->format = format;
  state->reader = archive_read_new();
  if (!state->reader) return fail("out of memory");
  switch (format) {
    case ArchiveFormat::tar_gz:
      archive_read_support_filter_gzip(state->reader);
      archive_read_support_format_tar(state->reader);
      break;
    case ArchiveFormat::tar_zst:
      archive_read_support_filter_zstd(state->reader);
      archive_read_support_format_tar(state->reader);
      break;
    case ArchiveFormat::zip:
      // The seekable reader starts from the central directory, so a cut-off
      // or foreign file is refused before anything is unpacked.
      archive_read_support_format_zip_seekable(state->reader);
      break;
  }
  return ArchiveReader(std::move(state));
}

Status ArchiveReader::read_index() {
  auto& s = *m_state;
  if (s.opened) return {};
  if (archive_read_open_fd(s.reader, s.fd, 1 << 20) != ARCHIVE_OK)
    return fail(archive_error(s.reader, "cannot read archive"));
  s.opened = true;
  int r = archive_read_next_header(s.reader, &s.pending);
  // The tar reader also takes an uncompressed stream; an engine archive must be zstd.
  if (s.format == ArchiveFormat::tar_zst && r != ARCHIVE_FATAL && archive_filter_code(s.reader, 0) != ARCHIVE_FILTER_ZSTD)
    return fail("the archive is not zstd-compressed");
  if (r == ARCHIVE_EOF) {
    s.at_end = true;
    s.pending = nullptr;
    return {};
  }
  if (r < ARCHIVE_WARN) return fail(archive_error(s.reader, "cannot read archive"));
  return {};
}

Status ArchiveReader::extract_all(const fs::path& destination, UnsafeEntryPaths unsafe_paths) {
  auto st = read_index();
  if (!st) return st;
  auto& s = *m_state;
  std::error_code ec;
  // Canonical, so that the parent checks compare real paths.
  fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(ec);
  const bool skip_unsafe = unsafe_paths == UnsafeEntryPaths::skip;

  struct Writer {
    archive* a = archive_write_disk_new();
    ~Writer() {
      if (a) archive_write_free(a);
    }
  } writer;
  // Owners, ACLs, flags and extended attributes are not restored; existing
  // entries are unlinked first so that an earlier link is never written through.
  archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  while (!s.at_end) {
    archive_entry* entry = s.pending;
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) raw_name = archive_entry_pathname_utf8(entry);
    std::string name = raw_name ? raw_name : "";
    auto rel = relative_entry_path(name, skip_unsafe);
    if (!rel && !skip_unsafe) return fail(refused_entry(name));

    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // Devices, FIFOs and sockets are never unpacked; nor is the target itself.
    bool wanted = rel && !rel->empty() && (hardlink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
    if (wanted) {
      auto inside = check_parent_inside(root, *rel);
      if (!inside) return inside;
      if (type == AE_IFLNK && !hardlink) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(*rel, target)) return fail(refused_link(*rel, target ? target : ""));
      }
      if (hardlink) {
        auto link_rel = relative_entry_path(hardlink, false);
        if (!link_rel || link_rel->empty()) return fail(refused_link(*rel, hardlink));
        auto link_inside = check_parent_inside(root, *link_rel);
        if (!link_inside) return link_inside;
        archive_entry_copy_hardlink(entry, (root / *link_rel).c_str());
      }
      archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
      archive_entry_copy_pathname(entry, (root / *rel).c_str());
      if (archive_write_header(writer.a, entry) < ARCHIVE_WARN)
        return fail(archive_error(writer.a, "cannot write entry"));
      if (archive_entry_size(entry) > 0 && !hardlink) {
        const void* buf;
        size_t size;
        la_int64_t offset;
        for (;;) {
          int r = archive_read_data_block(s.reader, &buf, &size, &offset);
          if (r == ARCHIVE_EOF) break;
          if (r < ARCHIVE_WARN) return fail(archive_error(s.reader, "cannot read entry"));
          if (archive_write_data_block(writer.a, buf, size, offset) < ARCHIVE_WARN)
            return fail(archive_error(writer.a, "cannot write entry"));
        }
      }
      if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN)
        return fail(archive_error(writer.a, "cannot write entry"));
    }
    int r = archive_read_next_header(s.reader, &s.pending);
    if (r == ARCHIVE_EOF) {
      s.at_end = true;
      s.pending = nullptr;
    } else if (r < ARCHIVE_WARN) {
      return fail(archive_error(s.reader, "cannot read archive"));
    }
  }
  // Directory permissions and times are applied here, after their contents.
  if (archive_write_close(writer.a) < ARCHIVE_WARN) return fail(archive_error(writer.a, "cannot finish extraction"));
  return {};
}

Result<std::optional<std::string>> read_zip_entry_from_memory(std::string_view bytes, std::string_view name) {
  // libarchive does not recognise a zip without entries: its end record alone.
  if (bytes.size() == 22 && bytes.starts_with(std::string_view("PK\x05\x06", 4)) &&
      bytes.substr(8, 4) == std::string_view("\0\0\0\0", 4))
    return std::optional<std::string>();
  struct Reader {
    archive* a = archive_read_new();
    ~Reader() {
      if (a) archive_read_free(a);
    }
  } reader;
  if (!reader.a) return fail("out of memory");
  archive_read_support_format_zip_seekable(reader.a);
  if (archive_read_open_memory(reader.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(archive_error(reader.a, "cannot read archive"));
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) return std::optional<std::string>();
    if (r < ARCHIVE_WARN) return fail(archive_error(reader.a, "cannot read archive"));
    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    if (!raw || std::string_view(raw) != name) continue;
    std::string data;
    char buf[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(reader.a, buf, sizeof buf);
      if (n == 0) break;
      // Warnings count too: a CRC mismatch is only a warning to libarchive.
      if (n < 0) return fail(archive_error(reader.a, "cannot read entry"));
      data.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(data));
  }
}

}  // namespace kivo
