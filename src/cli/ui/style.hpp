#pragma once

// Colour, width and output helpers shared by the lines, prompts and progress
// drawing of the terminal UI.

#include <cstddef>
#include <string>
#include <string_view>

#include "service/util/text.hpp"

namespace kivo::cli::ui {

enum class Colour { none, red, green, yellow, cyan, gray };

struct Style {
  Colour colour = Colour::none;
  bool bold = false;
  bool dim = false;
  bool strike = false;
  bool inverse = false;
};

inline constexpr Style k_cyan{.colour = Colour::cyan};
inline constexpr Style k_green{.colour = Colour::green};
inline constexpr Style k_yellow{.colour = Colour::yellow};
inline constexpr Style k_red{.colour = Colour::red};
inline constexpr Style k_gray{.colour = Colour::gray};
inline constexpr Style k_dim{.dim = true};

// True when colour escapes may be written: standard error is a terminal and NO_COLOR is not set.
bool colour_enabled();
// Return `text` inside the escapes of `style`, or unchanged when `colour` is false or `text` is empty.
std::string paint(std::string_view text, Style style, bool colour);
// Peer texts are made visible with kivo::visible_text (service/util/text.hpp).
using kivo::visible_text;
// Write all of `text` to standard error; failures are ignored.
void write_stderr(std::string_view text);

// The number of terminal columns `text` takes; escape sequences take none.
std::size_t display_width(std::string_view text);
// Return `text` cut to at most `columns` columns, escape sequences kept.
std::string truncate_to_width(std::string_view text, std::size_t columns);
// The width of the terminal on standard error; 80 when it cannot be told.
std::size_t terminal_columns();

// Remove the last UTF-8 character of `text` (nothing when empty).
void pop_utf8_char(std::string& text);

}  // namespace kivo::cli::ui
