#pragma once

// The CJK faces compiled into the window: Noto Sans CJK SC, regular and bold, cut down at build
// time to the characters of the window's own texts (scripts/make_ui_font.py writes the source).

#include <span>
#include <string_view>

namespace kivo::gui {

// The font files' bytes; empty when the build had no fontTools or no installed Noto Sans CJK SC.
std::span<const std::string_view> embedded_ui_faces();
// Their family name; empty when there are none.
std::string_view embedded_ui_family();

}  // namespace kivo::gui
