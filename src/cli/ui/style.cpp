/*
 * Styles, measures, cuts and writes text for standard error. Measuring and cutting walk the text
 * in the same way: an escape sequence is stepped over whole and takes no columns, anything else is
 * decoded as one UTF-8 character of 0, 1 or 2 columns. The two must agree, or a line cut to fit
 * would measure differently.
 */
#include "cli/ui/style.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include "service/util/text.hpp"

namespace kivo::cli::ui {

namespace {

// Null for `none` lets paint() leave the colour out of its code list.
const char* colour_code(Colour colour) {
  switch (colour) {
    case Colour::red: return "31";
    case Colour::green: return "32";
    case Colour::yellow: return "33";
    case Colour::cyan: return "36";
    case Colour::gray: return "90";
    case Colour::none: break;
  }
  return nullptr;
}

bool is_wide(std::uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Length of the escape sequence starting at `i` (text[i] is ESC).
std::size_t escape_length(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) return 1;
  if (text[i + 1] != '[') return 2;
  // The scan starts after '[' because that byte itself lies in the final-byte range. ESC [ 3 2 m
  // gives 5; a sequence without a final byte runs to the end of the text.
  std::size_t j = i + 2;
  while (j < text.size()) {
    auto b = static_cast<unsigned char>(text[j]);
    ++j;
    if (b >= 0x40 && b <= 0x7E) break;
  }
  return j - i;
}

// Decode the UTF-8 character at `i`; `len` gets its byte length (1 for a stray byte).
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end of the text is taken as a single byte, so the loop below does
  // not read past the end.
  if (i + n > text.size()) n = 1;
  std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  // Each following byte adds six bits: for C3 A9 the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  len = n;
  return cp;
}

std::size_t char_width(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  // Combining marks and the variation selectors take no column of their own.
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200D) return 0;
  return is_wide(cp) ? 2 : 1;
}

}  // namespace

// NO_COLOR turns colour off by being set at all, even to an empty value.
bool colour_enabled() { return ::isatty(STDERR_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr; }

// Bold green gives ESC[1;32m, the text, then ESC[0m. That reset ends all styling, so if `text`
// contains painted parts, the outer style stops after the first of them.
std::string paint(std::string_view text, Style style, bool colour) {
  if (!colour || text.empty()) return std::string(text);
  std::string codes;
  auto add = [&codes](const char* code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  if (style.bold) add("1");
  if (style.dim) add("2");
  if (style.inverse) add("7");
  if (style.strike) add("9");
  if (const char* c = colour_code(style.colour)) add(c);
  if (codes.empty()) return std::string(text);
  std::string out = "\x1b[" + codes + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

// A write may take only part of the text, so the loop goes on with the rest. An interrupted write
// is tried again; on another error the remaining text is dropped silently.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
      continue;
    }
    std::size_t len = 0;
    width += char_width(decode_at(text, i, len));
    i += len;
  }
  return width;
}

std::string truncate_to_width(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t width = 0;
  bool styled = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      std::size_t len = escape_length(text, i);
      out.append(text.substr(i, len));
      styled = true;
      i += len;
      continue;
    }
    std::size_t len = 0;
    std::size_t w = char_width(decode_at(text, i, len));
    // A wide character is not split: at 2 columns, "a漢" is cut to "a", since 1 + 2 > 2, and the
    // result is one column short.
    if (width + w > columns) {
      // The cut may have dropped the text's own closing reset, so one is added to keep the style
      // from running on.
      if (styled) out += "\x1b[0m";
      return out;
    }
    width += w;
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::size_t terminal_columns() {
  winsize ws{};
  // The call fails when standard error is not a terminal, and a terminal may report 0 columns;
  // both give 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void pop_utf8_char(std::string& text) {
  while (!text.empty()) {
    auto b = static_cast<unsigned char>(text.back());
    text.pop_back();
    // Bytes of the form 10xxxxxx continue a character, so removal goes on until another kind of
    // byte is gone: for C3 A9 both go.
    if ((b & 0xC0) != 0x80) return;
  }
}

}  // namespace kivo::cli::ui
