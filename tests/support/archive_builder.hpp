#pragma once

// Building archives in memory for tests (tar with zstd, gzip or no
// compression), and the SHA-256 of bytes.

#include <string>
#include <string_view>
#include <vector>

namespace kivo::test {

struct ArchiveEntry {
  enum class Kind { file, directory, symlink, hardlink, fifo };
  std::string path;     // written exactly as given ("../x" and "/abs" included)
  std::string content;  // files only
  Kind kind = Kind::file;
  std::string link;     // symlink target or hard-link source
  unsigned mode = 0644;

  static ArchiveEntry file(std::string path, std::string content, unsigned mode = 0644);
  static ArchiveEntry directory(std::string path, unsigned mode = 0755);
  static ArchiveEntry symlink(std::string path, std::string target);
  static ArchiveEntry hardlink(std::string path, std::string source);
  static ArchiveEntry fifo(std::string path);
};

enum class Compression { none, gzip, zstd };

// The bytes of a tar archive (pax format) holding `entries` in order.
std::string make_tar(const std::vector<ArchiveEntry>& entries, Compression compression = Compression::zstd);

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace kivo::test
