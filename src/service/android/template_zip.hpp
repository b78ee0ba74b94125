#pragma once

// Unpacking the Android template, a zip archive held in memory, below a folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

// Write the entries of the zip `bytes` below `destination` in central-directory
// order: names as UTF-8 (else code page 437) with backslashes as separators, files
// as plain files with default permissions (stored modes and links are not applied).
// An absolute or ".." entry fails the whole extraction with
// "Unsafe Android template archive entry: {}"; a CRC or size mismatch fails it too.
Status extract_android_template_zip(std::string_view bytes, const std::filesystem::path& destination);

// The zip entry name `raw` as text: itself when valid UTF-8, else decoded as code page 437.
std::string decode_zip_entry_name(std::string_view raw);

}  // namespace kivo
