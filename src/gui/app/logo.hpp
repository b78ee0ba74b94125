#pragma once

#include <cstdint>
#include <span>

namespace kivo::gui {

// The program's logo as PNG data, drawn 16 by 16 in the window title row.
std::span<const std::uint8_t> logo_png_bytes();

}  // namespace kivo::gui
