#pragma once

// Writing zip archives (PKWARE APPNOTE) on zlib: directories stored, files
// deflated. Files are compressed in parallel, each as one independent deflate
// stream, and written in the order given, so the archive's bytes depend only on
// the items and their contents. Memory stays bounded however large a file is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/util/error.hpp"

namespace kivo {

struct ZipItem {
  enum class Kind : std::uint8_t {
    directory,  // a stored entry without data; `name` ends in "/"
    file,       // `source`, which must be a regular file and not a link, is deflated
    failed,     // `error` ends the archive when the writer reaches this item
  };
  Kind kind = Kind::file;
  std::string name;  // the stored name, "/"-separated
  // The path's bytes, not a std::filesystem::path: that keeps every component
  // apart as well, which at a hundred thousand files is most of the memory.
  std::string source;
  std::optional<Error> error;  // only on failed items: most trees have none, and many items

  static ZipItem directory(std::string name) { return {Kind::directory, std::move(name), {}, {}}; }
  static ZipItem file(std::string name, std::filesystem::path source) {
    return {Kind::file, std::move(name), std::move(source).native(), {}};
  }
  static ZipItem failure(Error error) { return {Kind::failed, {}, {}, std::move(error)}; }
};

struct ZipWriteOptions {
  int level = 6;                // deflate level of file entries
  std::uint16_t dos_date = 0x0021;  // 1980-01-01
  std::uint16_t dos_time = 0x0000;
  std::uint32_t directory_mode = 040755;
  std::uint32_t file_mode = 0100644;
  std::uint32_t executable_mode = 0100755;  // files whose owner-execute bit is set
  unsigned threads = 0;                     // compressing threads; 0: one per core, at most 8
  // Files of this size or more get the Zip64 form; lower it only to exercise that form.
  std::uint64_t large_file_threshold = 0xFFFFFFFFu;
  // Called before every item, in order; an error stops the archive there.
  std::function<Status()> before_item;
  // Polled while a file is compressed, so that a large one does not hold up a
  // cancellation; true stops the archive with "Operation cancelled.".
  std::function<bool()> cancelled;
  // Called on the compressing thread once a file item has been read to its end
  // and compressed: a source tree that is removed after the archive (a staging
  // folder) can lose its files here, beside the compression of the others.
  std::function<void(const ZipItem& item)> after_read;
  // The path an error names for a file item's `source`, when that is a copy
  // the reader of the error will not find (a staging folder removed meanwhile).
  std::function<std::string(const std::string& source)> shown_source;
};

// Write `items` in order as a zip at `path` (created or truncated). A file of
// 4294967295 bytes or more gets the Zip64 form. Fails with the first item's
// error in order (the system's text for files), or "Cannot add \"{name}\" to
// the archive: it is not a regular file." for a link, directory, socket or FIFO:
// a link is never followed here.
// On failure the file holds a partial archive; the caller decides its fate.
Status write_zip_archive(const std::filesystem::path& path, const std::vector<ZipItem>& items,
                         const ZipWriteOptions& options = {});

}  // namespace kivo
