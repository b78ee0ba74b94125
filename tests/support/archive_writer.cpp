/*
 * Puts test archives on disk. The two tar writers take their bytes from make_tar() and save them
 * through write_bytes(), while write_zip() lets libarchive write straight to the file. Entry paths
 * are passed on unchanged, and failures to open a file or write a header throw, so a test does not
 * go on without its archive.
 */
#include "archive_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <stdexcept>

namespace kivo::test {

namespace {

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Writes by length, as archive bytes contain zeros. The check below also catches a file that
  // could not be opened.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test archive " + path.string());
}

}  // namespace

void write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  write_bytes(path, make_tar(entries, Compression::gzip));
}

void write_tar_zst(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  write_bytes(path, make_tar(entries, Compression::zstd));
}

void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, ZipMethod method) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Only store sets an option; deflate leaves the choice to libarchive's zip default. Stored data
  // appears in the file byte for byte, so a test can find it and alter it.
  if (method == ZipMethod::store) archive_write_set_options(a, "zip:compression=store");
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("cannot write test archive: ") + archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A constant time, so entries do not differ from run to run.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // Has to be set before the header is written, which records it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    // Sets the permission bits only; the file type chosen in the switch stays.
    archive_entry_set_perm(entry, e.mode);
    // Stricter than make_tar(): even a libarchive warning throws here.
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(std::string("cannot write test entry: ") + archive_error_string(a));
    if (e.kind == ArchiveEntry::Kind::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Writes the central directory, which zip readers use to find the entries.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace kivo::test
