#pragma once

// Base64 with the standard alphabet (RFC 4648) and canonical "=" padding.

#include <string>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

// Encode `bytes`.
std::string base64_encode(std::string_view bytes);
// Decode `text` strictly: only alphabet characters, a length that is a
// multiple of four, padding only at the end, and no stray bits in the last
// symbol. The error names the first fault.
Result<std::string> base64_decode(std::string_view text);

}  // namespace kivo
