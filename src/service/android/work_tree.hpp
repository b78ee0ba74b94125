#pragma once

// The Android build's own folders (the work folder and the template cache) are
// changed only where they really are: a symbolic link found where the build
// needs a file or folder of its own fails the build with an error naming it,
// instead of being followed to somewhere outside them.

#include <filesystem>

#include "service/util/error.hpp"

namespace kivo {

// The error for a link at `path`.
Error android_link_refused(const std::filesystem::path& path);

// Fail when `root` or any existing part of `path` below it is a symbolic link
// (`path` lies at or below `root`; parts that do not exist yet end the check).
Status refuse_links_on_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Copy the tree `from` to `to` (which must not exist yet) without following
// anything: folders and regular files only, each file with its permission bits;
// a link, or anything that is neither a file nor a folder, fails the copy with
// an error naming it. What was copied stays (the caller fills a fresh folder).
Status copy_tree_without_links(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kivo
