#pragma once

// Small text helpers for bytes that come from outside (child output, network).

#include <string>
#include <string_view>

namespace kivo {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// `text` without Unicode white space at either end (`text` must be UTF-8).
std::string_view trim_unicode(std::string_view text);

}  // namespace kivo
