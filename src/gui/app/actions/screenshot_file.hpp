#pragma once

// Saving a screenshot: <base>/.kivo/screenshots/shot-<UTC time>[-N].<format>,
// never replacing an earlier picture.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "service/util/error.hpp"

namespace kivo::gui {

// The file extension of the encoded picture `bytes` by its signature: "webp",
// "png", "jpg" or "gif"; "bin" for anything else.
std::string_view picture_extension(const std::vector<std::uint8_t>& bytes);

// Write `bytes` into base/.kivo/screenshots, creating the folders (0700 when
// `shared_base`: then a folder that is a link or not the user's own is
// refused). The file is written under a temporary name opened exclusively
// without following links and renamed into place without replacing anything:
// a name already taken gets "-1", "-2", ... The path written.
Result<std::filesystem::path> save_screenshot_file(const std::filesystem::path& base, bool shared_base,
                                                   std::chrono::system_clock::time_point now,
                                                   const std::vector<std::uint8_t>& bytes);

}  // namespace kivo::gui
