#pragma once

// Unpacking the Android template, a zip archive held in memory, below a folder.

#include <filesystem>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

// Write the entries of the zip `bytes` below `destination`, an existing folder:
// names as text (UTF-8, else code page 437) with backslashes as separators,
// every entry that is not a folder as a plain file with default permissions
// (stored modes and file types are not applied, so a stored link becomes a file
// holding its target). Nothing is written through a link. An absolute or ".."
// entry fails the whole extraction with "Unsafe Android template archive
// entry: {}"; a damaged entry fails it with the archive reader's error.
Status extract_android_template_zip(std::string_view bytes, const std::filesystem::path& destination);

}  // namespace kivo
