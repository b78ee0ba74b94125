#pragma once

#include <string>
#include <string_view>

namespace kivo {

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);
// `text` with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace kivo
