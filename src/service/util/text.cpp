/*
 * Works on UTF-8 and ASCII text held in byte strings, independent of the locale. One strict
 * decoder, decode_at, underlies trimming, validation, lossy repair and the visible rendering, some
 * of them through utf8_sequence_length, which turns a decoding failure into length 0. The
 * remaining functions parse and format numbers, fold ASCII case, decode percent escapes and encode
 * single code points. No state is kept between calls, and the number parsers answer malformed
 * input with an absent value instead of throwing.
 */
#include "service/util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kivo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other characters.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

struct Decoded {
  std::uint32_t cp;
  std::size_t len;
};

// The lowest and highest allowed second byte after `lead`, and the sequence length;
// length 0 for a byte that cannot start a sequence.
struct LeadInfo {
  std::size_t len;
  unsigned char lo, hi;
};

// The narrowed second-byte ranges keep the decoder strict: E0 and F0 exclude overlong forms, ED
// excludes surrogates, and F4 stops at U+10FFFF. C0 and C1 could only start overlong forms, so
// they get length 0.
LeadInfo lead_info(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Decode the sequence at `pos`. Without a value, `len` is the length of the
// maximal invalid subpart to replace (at least 1).
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos, std::size_t* bad_len) {
  auto c = static_cast<unsigned char>(s[pos]);
  auto info = lead_info(c);
  if (info.len == 1) return Decoded{c, 1};
  if (info.len == 0) {
    *bad_len = 1;
    return std::nullopt;
  }
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. For E2 82 AC
  // the value goes from 0x2 to 0x82 to 0x20AC.
  std::uint32_t cp = c & (info.len == 2 ? 0x1F : info.len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < info.len; ++k) {
    if (pos + k >= s.size()) {
      *bad_len = k;
      return std::nullopt;
    }
    auto cc = static_cast<unsigned char>(s[pos + k]);
    // Only the second byte has a range that depends on the lead.
    unsigned char lo = k == 1 ? info.lo : 0x80;
    unsigned char hi = k == 1 ? info.hi : 0xBF;
    // The offending byte is not counted as bad, since it may start a character itself: in E2 82 41
    // two bytes are bad and the "A" survives.
    if (cc < lo || cc > hi) {
      *bad_len = k;
      return std::nullopt;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  return Decoded{cp, info.len};
}

}  // namespace

// Returns a view into the caller's text. Malformed bytes count as content, so trimming stops at
// them from either side.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t bad = 0;
    auto d = decode_at(text, begin, &bad);
    if (!d || !is_white_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // A sequence is at most four bytes; find the start of the last one.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t bad = 0;
    auto d = decode_at(text, start, &bad);
    // The decoded character must end exactly at `end`. In "a", space, 80 the backward step lands
    // on the space, whose length of 1 leaves the stray byte over, so nothing is trimmed.
    if (!d || start + d->len != end || !is_white_space(d->cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Plain ASCII, the bulk of every message, is passed over eight bytes at a time.
    while (text.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // A set top bit in any of the eight bytes means non-ASCII. The byte loop below then finds
      // the exact position, so byte order does not matter here.
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    if (pos == text.size()) break;
    std::size_t len = utf8_sequence_length(text.substr(pos));
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// Length 0 means either empty or malformed; callers that loop must handle it themselves, or they
// would not advance.
std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t bad = 0;
  auto d = decode_at(text, 0, &bad);
  return d ? d->len : 0;
}

std::optional<Utf8Char> decode_utf8_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t bad = 0;
  auto d = decode_at(text, 0, &bad);
  if (!d) return std::nullopt;
  return Utf8Char{static_cast<char32_t>(d->cp), d->len};
}

// Each maximal invalid part becomes one U+FFFD, so E2 82 41 yields one replacement and "A". The
// result can outgrow the reserved size, because a single bad byte turns into three.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    auto d = decode_at(bytes, pos, &bad);
    if (d) {
      out.append(bytes.substr(pos, d->len));
      pos += d->len;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += bad;
    }
  }
  return out;
}

std::string plain_decimal(double value) {
  // Fixed notation of a double needs at most about 330 characters (the smallest subnormal).
  char buf[512];
  // Without a precision, to_chars writes the shortest digits that read back as the same double:
  // 1e-7 becomes "0.0000001". It adds no terminating null, hence the string is built from the
  // range.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "nan";
  return std::string(buf, end);
}

// Bytes from 0x80 up stay unchanged, so UTF-8 sequences remain intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. A "%" without two hex
// digits after it is copied as it stands. The result may hold any byte, including null or
// malformed UTF-8.
std::string percent_decode_with(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit_value(text[i + 1]);
      int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment passes the "%".
        i += 2;
        continue;
      }
    }
    // Only a literal "+" becomes a space; an escaped "%2B" was appended above and stays a plus.
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return percent_decode_with(text, false); }

std::string percent_decode_query(std::string_view text) { return percent_decode_with(text, true); }

std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checked after one "+" has been removed, so "+", "++5", "-5" and " 5" are all refused.
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Values beyond 64 bits fail in from_chars; smaller ones are still held to `max`, which is
  // itself allowed.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// The whole text is checked by hand before conversion, so "inf", "nan", hex and surrounding spaces
// are refused, while "5.", ".5" and "+1e3" pass.
std::optional<double> parse_plain_decimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t mantissa_begin = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  const std::size_t point = i;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) {
      // Stops growing at six digits to avoid overflow, though the remaining digits are still
      // consumed. The capped number only helps to tell overflow from underflow; from_chars reads
      // the original text.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // from_chars takes no leading "+"; the sign is applied afterwards.
  std::string_view body = text.substr(mantissa_begin);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the position of the first significant digit.
    long long magnitude = 0;
    bool nonzero = false;
    for (std::size_t k = mantissa_begin; k < mantissa_end; ++k) {
      if (text[k] == '.' || text[k] == '0') continue;
      nonzero = true;
      // The power of ten of the first nonzero digit: 2 for "123", -3 for "0.001".
      magnitude = k < point ? static_cast<long long>(point - k) - 1 : -static_cast<long long>(k - point);
      break;
    }
    // "123e400" gives 2 + 400 and is refused as too large; "0.001e-400" gives -3 - 400 and becomes
    // zero.
    if (nonzero && magnitude + exponent > 0) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// Picks the shortest form by value and spreads the bits over lead and continuation bytes: U+20AC
// is appended as E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Makes control characters and malformed bytes readable as escapes, while tab, newline and other
// well-formed text pass through. ESC, for example, becomes "\x1b".
std::string visible_text(std::string_view text) {
  constexpr std::string_view digits = "0123456789abcdef";
  auto escape_byte = [&](std::string& out, unsigned char byte) {
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  };
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) {
        escape_byte(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++pos;
      continue;
    }
    std::size_t length = utf8_sequence_length(text.substr(pos));
    if (length == 0) {
      // Escapes just this byte and retries at the next, so valid text right after it is kept.
      escape_byte(out, byte);
      ++pos;
      continue;
    }
    // U+0080 to U+009F, the C1 controls (CSI, OSC and the like in one character).
    if (byte == 0xc2 && static_cast<unsigned char>(text[pos + 1]) < 0xa0) {
      auto code = static_cast<unsigned char>(text[pos + 1]);
      out += "\\u00";
      out += digits[code >> 4];
      out += digits[code & 0xf];
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace kivo
