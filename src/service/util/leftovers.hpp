#pragma once

// Temporary files that a killed process may leave behind. Each is held with an
// advisory lock for as long as the process that made it has it open (the
// kernel drops the lock when the process dies), so a later run can tell an
// abandoned one from one still in use and remove only the former.

#include <filesystem>
#include <functional>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

// Create the file `path` (it must not exist) for writing and return its
// descriptor, locked before the file has its name: no sweep can take it for
// a leftover, not even in the moment after its creation.
Result<int> create_held_file(const std::filesystem::path& path);

// Remove every file directly in `dir` whose name `is_ours` accepts and that no
// live process holds; nothing else is touched, and failures are ignored.
void remove_unheld_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& is_ours);

}  // namespace kivo
