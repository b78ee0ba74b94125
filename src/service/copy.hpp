#pragma once

#include <filesystem>

#include "service/util/error.hpp"

namespace kivo {

// Copy the tree at `source` onto `destination` (blocking). Links inside the
// source are followed and copied as real files and folders; a link leading out
// of the source tree is recreated as a link, and a link cycle fails the copy.
// Gives the first file-system error unchanged; what was copied stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copy the file at `from` (a link is followed) to `to`, replacing a file there,
// with the source's permission bits (blocking); the file-system error unchanged.
Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kivo
