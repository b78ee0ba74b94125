/*
 * Builds tar archives in a string with libarchive and hashes bytes with OpenSSL. The ArchiveEntry
 * factories describe the members, make_tar() turns each into a header plus optional data, and
 * libarchive passes the finished bytes to append_bytes(), which collects them. Errors that check()
 * sees become exceptions.
 */
#include "archive_builder.hpp"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

namespace kivo::test {

ArchiveEntry ArchiveEntry::file(std::string path, std::string content, unsigned mode) {
  // The braces fill path, content, kind, link and mode in declaration order, so reordering the
  // struct's fields breaks every factory here.
  return {std::move(path), std::move(content), Kind::file, {}, mode};
}
ArchiveEntry ArchiveEntry::directory(std::string path, unsigned mode) {
  return {std::move(path), {}, Kind::directory, {}, mode};
}
ArchiveEntry ArchiveEntry::symlink(std::string path, std::string target) {
  return {std::move(path), {}, Kind::symlink, std::move(target), 0777};
}
// Shares the link field with symlinks; here it names the entry whose data is reused, so there is
// no content.
ArchiveEntry ArchiveEntry::hardlink(std::string path, std::string source) {
  return {std::move(path), {}, Kind::hardlink, std::move(source), 0644};
}
ArchiveEntry ArchiveEntry::fifo(std::string path) { return {std::move(path), {}, Kind::fifo, {}, 0644}; }

namespace {

// libarchive's write callback; user is the string given to archive_write_open. Returning n reports
// that everything was taken.
la_ssize_t append_bytes(archive*, void* user, const void* data, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

// libarchive's codes go down with severity: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
// ARCHIVE_FATAL -30. A warning therefore passes, and anything worse throws.
void check(int rc, archive* a) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive");
}

}  // namespace

std::string make_tar(const std::vector<ArchiveEntry>& entries, Compression compression) {
  std::string out;
  // Declared after out so that it is destroyed first: freeing an unfinished archive during an
  // exception can still call append_bytes.
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  check(archive_write_set_format_pax_restricted(a.get()), a.get());
  if (compression == Compression::zstd) check(archive_write_add_filter_zstd(a.get()), a.get());
  if (compression == Compression::gzip) check(archive_write_add_filter_gzip(a.get()), a.get());
  // Keeps the last block at its real length instead of padding it to the full block size.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  check(archive_write_open(a.get(), &out, nullptr, append_bytes, nullptr), a.get());
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    // A fixed time keeps the clock out of the archive's bytes.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A tar header carries the size, so it must be known before the header is written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    check(archive_write_header(a.get(), entry.get()), a.get());
    if (e.kind == ArchiveEntry::Kind::file && !e.content.empty())
      if (archive_write_data(a.get(), e.content.data(), e.content.size()) < 0) check(ARCHIVE_FATAL, a.get());
  }
  // Closing writes the end-of-archive marker and flushes the compressor; out is incomplete before
  // this.
  check(archive_write_close(a.get()), a.get());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xAF becomes "af", and the 32 bytes of a SHA-256 become 64
    // characters.
    out += digits[md[i] >> 4];
    out += digits[md[i] & 0xF];
  }
  return out;
}

}  // namespace kivo::test
