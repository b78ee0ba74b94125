#pragma once

// The recent-projects list of the user settings: most recent first, at most
// ten, one entry per directory.

#include <cstddef>
#include <filesystem>

#include "service/settings.hpp"

namespace kivo::gui {

inline constexpr std::size_t k_recent_projects_max = 10;

// True when `a` and `b` have the same path components: repeated separators, a
// trailing separator and "." components after the first do not count; ".." is
// kept and letter case matters.
bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Remove every entry that is the same path as `dir`, keeping the others' order;
// true when something was removed. Does not save.
bool remove_recent_project(DevtoolGlobalConfig& config, const std::filesystem::path& dir);

// Put `dir` first (its text as given), dropping the same path elsewhere and
// anything past the tenth entry; true when the list changed. Does not save.
bool push_recent_project(DevtoolGlobalConfig& config, const std::filesystem::path& dir);

}  // namespace kivo::gui
