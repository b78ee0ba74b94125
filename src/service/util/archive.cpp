#include "service/util/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace kivo {

namespace fs = std::filesystem;

namespace {

Error archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text && *text ? std::string(text) : std::string(fallback));
}

Error refused(std::string_view name) {
  return Error("Refusing archive entry \"" + std::string(name) + "\": it leads outside the target folder");
}

// `name` as a relative path with no "." parts, or nothing when it is
// absolute or has a ".." part.
std::optional<fs::path> safe_relative(std::string_view name) {
  fs::path raw{std::string(name)};
  if (raw.has_root_path()) return std::nullopt;
  fs::path out;
  for (const auto& part : raw) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// True when the link at `entry` (relative) with `target` stays inside the folder.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  fs::path t{std::string(target)};
  if (t.empty() || t.has_root_path()) return false;
  fs::path joined = (entry.parent_path() / t).lexically_normal();
  if (joined.empty()) return true;
  return *joined.begin() != "..";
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
  if (format == ArchiveFormat::tar_gz) {
    archive_read_support_filter_gzip(state->reader);
    archive_read_support_format_tar(state->reader);
  } else {
    // The seekable reader starts from the central directory, so a cut-off
    // or foreign file is refused before anything is unpacked.
    archive_read_support_format_zip_seekable(state->reader);
  }
  return ArchiveReader(std::move(state));
}

Status ArchiveReader::read_index() {
  auto& s = *m_state;
  if (s.opened) return {};
  if (archive_read_open_fd(s.reader, s.fd, 65536) != ARCHIVE_OK) return fail(archive_error(s.reader, "cannot read archive"));
  s.opened = true;
  int r = archive_read_next_header(s.reader, &s.pending);
  if (r == ARCHIVE_EOF) {
    s.at_end = true;
    s.pending = nullptr;
    return {};
  }
  if (r < ARCHIVE_WARN) return fail(archive_error(s.reader, "cannot read archive"));
  return {};
}

Status ArchiveReader::extract_all(const fs::path& destination) {
  auto st = read_index();
  if (!st) return st;
  auto& s = *m_state;
  std::error_code ec;
  // Canonical, so that the link checks of the writer see no link above the target.
  fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(ec);

  struct Writer {
    archive* a = archive_write_disk_new();
    ~Writer() {
      if (a) archive_write_free(a);
    }
  } writer;
  archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                               ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  while (!s.at_end) {
    archive_entry* entry = s.pending;
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) raw_name = archive_entry_pathname_utf8(entry);
    std::string name = raw_name ? raw_name : "";
    auto rel = safe_relative(name);
    if (!rel) return fail(refused(name));

    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    bool wanted = !rel->empty() && (hardlink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
    if (wanted) {
      if (type == AE_IFLNK && !hardlink) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(*rel, target)) return fail(refused(name));
      }
      if (hardlink) {
        auto link_rel = safe_relative(hardlink);
        if (!link_rel || link_rel->empty()) return fail(refused(name));
        archive_entry_set_hardlink(entry, (root / *link_rel).c_str());
      }
      archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
      archive_entry_set_pathname(entry, (root / *rel).c_str());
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
  if (archive_write_close(writer.a) < ARCHIVE_WARN) return fail(archive_error(writer.a, "cannot finish extraction"));
  return {};
}

}  // namespace kivo
