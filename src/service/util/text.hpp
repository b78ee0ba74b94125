#pragma once

// Small text helpers over UTF-8: trimming by the Unicode white-space property,
// lossy decoding of names from the file system, and the plain number form used
// wherever a scale or a setting is shown to the user.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// `text` without Unicode white space (the White_Space property) at both ends.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode(std::string_view text);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);
// Length of the well-formed UTF-8 sequence at the start of `text`; 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text);
// `bytes` as UTF-8, every maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// One character decoded from the start of a UTF-8 text.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // 1 to 4 bytes
};
// The well-formed UTF-8 character at the start of `text`; none when there is none.
std::optional<Utf8Char> decode_utf8_char(std::string_view text);

// The shortest decimal text that reads back as `value`, never with an exponent
// and without a fraction when the value is whole: 2 -> "2", 1.5 -> "1.5".
std::string plain_decimal(double value);

// `text` with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);
// True when `a` and `b` are equal but for the letter case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of one hexadecimal digit; -1 for any other byte.
int hex_digit_value(char c);
// `text` with every "%" followed by two hexadecimal digits replaced by the byte
// they give; any other "%" stays as it is. The result may hold any byte, NUL included.
std::string percent_decode(std::string_view text);
// The same for one name or value of a URL query, where "+" stands for a space.
std::string percent_decode_query(std::string_view text);

// An optional "+" and ASCII digits (no other sign, no space) with a value of at most `max`.
std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text, std::uint64_t max);
// A finite decimal number: optional sign, digits with an optional point and fraction,
// optional exponent; a value too small to hold reads as 0, one too large fails.
std::optional<double> parse_plain_decimal(std::string_view text);

// Append the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// `text` safe to write to a terminal: every control character but tab and line
// feed (C0, DEL and C1), and every byte that is not UTF-8, shown as an escape
// ("\x1b", "\u009b") instead of acting on the terminal. Texts from peers (a
// release manifest, an archive, a server's reply) reach messages as they are
// received; this is where they stop being able to move the cursor, set the
// title or write the clipboard.
std::string visible_text(std::string_view text);

}  // namespace kivo
