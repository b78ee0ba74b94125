#pragma once

// Archives made by the tests themselves (tar.gz, tar.zst and zip), including entries
// that no well-behaved archiver would write.

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::test {

struct ArchiveEntry {
  enum class Kind { file, dir, symlink, hardlink, fifo };
  std::string name;
  std::string content;  // files only
  Kind kind = Kind::file;
  unsigned mode = 0644;
  std::string link;  // the target of a symlink or hardlink

  static ArchiveEntry file(std::string name, std::string content, unsigned mode = 0644) {
    return {std::move(name), std::move(content), Kind::file, mode, {}};
  }
  static ArchiveEntry dir(std::string name) { return {std::move(name), {}, Kind::dir, 0755, {}}; }
  static ArchiveEntry symlink(std::string name, std::string target) {
    return {std::move(name), {}, Kind::symlink, 0777, std::move(target)};
  }
};

// Write `entries` in order as a gzip-compressed tar (pax) at `path`.
void write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);
// Write `entries` in order as a zstd-compressed tar at `path`.
void write_tar_zst(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);
// Write `entries` in order as a zip at `path`.
void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

}  // namespace kivo::test
