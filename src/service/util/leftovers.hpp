#pragma once

// Temporary files that a killed process may leave behind. Each is held with an
// advisory lock for as long as the process that made it has it open (the
// kernel drops the lock when the process dies), so a later run can tell an
// abandoned one from one still in use and remove only the former.

#include <filesystem>
#include <functional>
#include <string_view>

#include "service/util/error.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

// Create the file `path` (it must not exist) for writing and return its
// descriptor, locked before the file has its name: no sweep can take it for
// a leftover, not even in the moment after its creation.
Result<int> create_held_file(const std::filesystem::path& path);

// Remove every file directly in `dir` whose name `is_ours` accepts and that no
// live process holds; nothing else is touched, and failures are ignored.
void remove_unheld_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& is_ours);

// Make the folder `path` (it must not exist) and return a descriptor that holds
// it: a folder for one run's temporaries, which a later run removes only once
// this process is gone.
Result<UniqueFd> create_held_dir(const std::filesystem::path& path);

// Remove every folder directly in `dir` whose name `is_ours` accepts and that
// no live process holds, with all it contains; failures are ignored.
void remove_unheld_dirs(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& is_ours);

// A held folder in the system's temporary folder, named by `pattern` with its
// "{}" replaced by a fresh UUID, for the temporaries of one run: the files a
// download renames into place in it are held with it. Removed when dropped.
class HeldTempDir {
 public:
  static Result<HeldTempDir> create(std::string_view pattern);
  // Remove the held folders of `pattern` (its "{}" any text) that killed runs left.
  static void remove_abandoned(std::string_view pattern);

  HeldTempDir(HeldTempDir&& other) noexcept;
  HeldTempDir& operator=(HeldTempDir&&) = delete;
  HeldTempDir(const HeldTempDir&) = delete;
  HeldTempDir& operator=(const HeldTempDir&) = delete;
  ~HeldTempDir();

  const std::filesystem::path& path() const { return m_path; }

 private:
  HeldTempDir(std::filesystem::path path, UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
  std::filesystem::path m_path;
  UniqueFd m_lock;
};

}  // namespace kivo
