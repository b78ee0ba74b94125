#pragma once

// Small file helpers shared by the services: reading text, writing files the
// safe way, temporary names, and path-segment checks for texts from outside.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/util/error.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

namespace fs = std::filesystem;

// Open the file at `path` (links followed) for reading without ever waiting in
// the open: a FIFO, socket or device there is refused, as is a folder, with
// "Cannot read {path}: it is {kind}, not a regular file."; any other failure is
// "Failed to read {path}: {system error}". The descriptor is in blocking mode.
Result<UniqueFd> open_regular_file(const fs::path& path);
// Read the whole regular file at `path`, opened by `open_regular_file`; errors name the path.
Result<std::string> read_file(const fs::path& path);
// Read the whole file as UTF-8 text; "stream did not contain valid UTF-8" (under
// "Failed to read {path}") for other bytes.
Result<std::string> read_file_utf8(const fs::path& path);

// What the entry at `path` is, in the words of an error text: "a FIFO", "a
// socket", "a device", "a folder", "a regular file", "a link to a folder",
// "a link that cannot be followed", ... Never fails; "missing" when nothing is there.
std::string describe_file_kind(const fs::path& path);
// The same for a file type from `st_mode` alone: "a FIFO", "a socket", "a device", "a folder"...
std::string_view file_kind_text(unsigned mode);

// Replace the file at `path` with `bytes`: written to a temporary file in the
// same directory and renamed over the target, so a failure leaves the old file
// whole. A symbolic link is resolved first; an existing file's permission bits
// are kept. Fails with "Failed to write {path}: {system error}", `path` as given.
Status write_file_atomic(const fs::path& path, std::string_view bytes);

// A fresh random version-4 UUID in hyphenated lower-case form.
std::string new_uuid();
// `pattern` with its "{}" replaced by a fresh UUID, inside the system's temporary directory.
fs::path temp_path(std::string_view pattern);

// Check a text from the network or a manifest before using it as one path
// segment: not empty, not "." or "..", no separator or NUL. Fails with
// "Invalid {what}: \"{text}\"".
Status check_path_segment(std::string_view text, std::string_view what);

// Move the tree `fresh` to `target` (same file system), replacing what is there
// in one atomic exchange where the system has one (the old tree is then at
// `fresh` until it is removed); elsewhere the old entry is renamed aside first
// and put back when the move fails. A failure leaves the old tree whole.
Status replace_by_rename(const fs::path& fresh, const fs::path& target);

// Make `path` an empty directory, its parents created as needed: whatever is
// there already (a link itself, never what it points to) is removed first.
Status recreate_empty_dir(const fs::path& path);

// Remove a file or directory tree, ignoring errors; for clean-up paths. Folders
// the tree keeps closed to its owner (0555, 0000) are opened up first.
void remove_quietly(const fs::path& path);

// Remove the path on destruction unless released.
class ScopedRemove {
 public:
  explicit ScopedRemove(fs::path path) : m_path(std::move(path)) {}
  ~ScopedRemove() {
    if (!m_path.empty()) remove_quietly(m_path);
  }
  ScopedRemove(const ScopedRemove&) = delete;
  ScopedRemove& operator=(const ScopedRemove&) = delete;
  void release() { m_path.clear(); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// The home directory: HOME when set and not empty, else the account's.
std::optional<fs::path> home_dir();

}  // namespace kivo
