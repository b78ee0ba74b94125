#pragma once

// Writing an unpacked tree beneath one folder, never outside it: every entry's
// parent is looked up beneath the folder (links already unpacked included, and
// a link that leads out stops the lookup), and when the tree is done every link
// in it is followed against what is on disk and refused if it leads out.
// Paths given here are relative, with "/" separators and no ".", ".." or empty parts.
// One TreeWriter is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/util/error.hpp"

namespace kivo {

struct FileTime {
  bool set = false;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

Error refused_entry(std::string_view name);
Error refused_link(std::string_view name, std::string_view target);

class TreeWriter {
 public:
  // Open the existing folder `root`; the system's error otherwise.
  static Result<TreeWriter> open(const std::filesystem::path& root);
  TreeWriter(TreeWriter&&) noexcept;
  TreeWriter& operator=(TreeWriter&&) = delete;
  ~TreeWriter();

  Status make_directory(const std::string& rel, unsigned perm, FileTime mtime);
  // Create the file `rel` for writing (an earlier entry of that name is replaced).
  Status begin_file(const std::string& rel, unsigned perm);
  // Write `size` bytes at `offset` of the file begun last.
  Status write(const char* data, std::size_t size, std::int64_t offset);
  // Give the file begun last its final size and time, and close it.
  Status end_file(std::int64_t size, FileTime mtime);
  Status make_symlink(const std::string& rel, const std::string& target);
  Status make_hardlink(const std::string& rel, const std::string& source);
  // The process's file-creation mask when the writer was opened: what a mode
  // given here is taken to be masked by already.
  unsigned umask() const { return m_umask; }
  // Look every folder up afresh from the next entry on (another writer of the
  // same tree may have replaced a link).
  void forget_lookups() { m_dirs_stale = true; }
  // Apply the folders' modes and times (after their contents) and check every
  // link of the tree; the first link leading out fails it.
  Status finish();

 private:
  explicit TreeWriter(int root_fd);
  Result<int> parent_of(const std::string& rel, std::string_view& leaf);
  Result<int> open_dir(const std::string& rel);
  void forget_dirs();
  // Make room for a new entry `leaf` in `dir`: remove what is there unless it
  // is a folder; true when a folder stays.
  Result<bool> clear_place(int dir, std::string_view leaf, const std::string& rel);

  struct DirFixup {
    std::string rel;
    unsigned perm;
    FileTime mtime;
  };

  int m_root = -1;
  unsigned m_umask = 022;
  bool m_beneath_supported = true;
  bool m_has_links = false;
  bool m_dirs_stale = false;
  int m_open_errno = 0;
  std::unordered_map<std::string, int> m_dirs;  // open folders by relative path
  std::vector<DirFixup> m_fixups;
  int m_file = -1;
  std::string m_file_name;
  std::int64_t m_file_end = 0;
};

// Where `path` leads when followed from the folder `start` (parts below
// `root_fd`) as the system would follow it, links on disk included: its parts
// below the root, or nothing when it leaves the root or loops. Parts that do
// not exist are taken as written.
std::optional<std::vector<std::string>> resolve_beneath(int root_fd, std::vector<std::string> start,
                                                        std::string_view path);

}  // namespace kivo
