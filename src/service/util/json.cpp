/*
 * Reads JSON text into values or straight into a caller's own structures, and writes values back
 * as compact or indented text. parse first tries QuickParse, which gives up without a message on
 * whatever it does not handle; the Reader then starts again at the first byte and settles both the
 * result and the error text. Reader holds the position and the remaining depth and value budgets,
 * and ReaderAccess moves that state byte by byte. Objects and arrays are walked through callbacks,
 * which read_value uses to build a tree recursively. An integer kept as its text travels as a
 * marked binary value that the writer puts out as plain digits.
 */
#include "service/util/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "service/util/text.hpp"

namespace kivo::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How a string value is quoted in reading errors: in double quotes, with NUL, tab,
// carriage return, line feed, backslash and the quote as two-character escapes
// ("\0", "\t", ...), the other control characters (C0, DEL and C1) as "\u{hex}"
// with the shortest hex digits, and every other character as it is. A byte that
// is not part of well-formed UTF-8 shows as U+FFFD, one per byte.
std::string debug_quoted(std::string_view s) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out = "\"";
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    if (auto ch = decode_utf8_char(s.substr(i))) {
      cp = ch->code_point, n = ch->length;
    } else {
      // n stays 1 here, so a broken sequence is passed one byte at a time and each of its bytes
      // gets its own replacement character.
      cp = 0xFFFD;
    }
    switch (cp) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          out += "\\u{";
          if (cp >= 0x10) out += k_hex[cp >> 4];
          out += k_hex[cp & 0xF];
          out += '}';
        } else if (cp == 0xFFFD && n == 1) {
          // A U+FFFD really present in the text is three bytes long, so the length tells it from a
          // bad byte: the real one is copied below, the bad byte is replaced here.
          append_utf8(out, cp);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// One scanned number. kind says which of u, i, d or written holds it; the others keep their
// defaults. written is a view of text owned elsewhere, so a Number of kind text must not outlive
// that text.
struct Number {
  // `text`: an integer kept as written (Reader::keep_number_text).
  enum Kind { u64, i64, f64, text } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string_view written;

  std::string unexpected() const {
    switch (kind) {
      case u64: return "integer `" + std::to_string(u) + "`";
      case i64: return "integer `" + std::to_string(i) + "`";
      case text: return "integer `" + std::string(written) + "`";
      case f64: break;
    }
    return "floating point `" + format_double(d) + "`";
  }
};

// The binary subtype that marks a number kept as its text.
constexpr std::uint64_t k_number_text_subtype = 0x6e756d;  // "num"

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

// For a value of the right sort but outside the range: read_u8 answers 300 with this text, while
// 1.5 or a string gets invalid_type.
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

}  // namespace

// The scanner behind Reader: one byte of look-ahead, errors positioned either at the
// last consumed byte (`error`) or at the byte looked at (`peek_error`).
struct ReaderAccess {
  // The state lives in the reader and not here, so accessors made one after another on the same
  // reader, as when read_value calls read_string, carry on from the same position.
  Reader& r;

  bool eof() const { return r.m_pos >= r.m_text.size(); }
  // There is no bounds check: eof() must have been found false since the last eat().
  char peek() const { return r.m_text[r.m_pos]; }
  void eat() { ++r.m_pos; }

  static Error at(std::string_view text, std::size_t index, std::string_view message) {
    // peek_error passes one past the current byte, which at the end of the text would exceed its
    // size, so the index is clamped.
    index = std::min(index, text.size());
    auto head = text.substr(0, index);
    auto nl = head.rfind('\n');
    std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    auto line = 1 + std::count(head.begin(), head.begin() + start, '\n');
    return Error(std::string(message) + " at line " + std::to_string(line) + " column " +
                 std::to_string(index - start));
  }
  Error error(std::string_view message) const { return at(r.m_text, r.m_pos, message); }
  static Error error_after_blanks(const Reader& reader, std::string_view message) {
    std::size_t pos = reader.m_pos;
    while (pos < reader.m_text.size() && is_ws(reader.m_text[pos])) ++pos;
    return at(reader.m_text, pos, message);
  }
  Error peek_error(std::string_view message) const { return at(r.m_text, r.m_pos + 1, message); }

  // Skip white space; the next byte, or nullopt at the end.
  std::optional<char> ws() {
    while (!eof() && is_ws(peek())) eat();
    if (eof()) return std::nullopt;
    return peek();
  }

  // A value inside an object is preceded by the colon that read_object left for it.
  Status begin_value() {
    if (!r.m_colon_pending) return {};
    // Clearing the flag is how read_object learns that the callback took the member. While it is
    // still set, read_object skips the value itself.
    r.m_colon_pending = false;
    auto c = ws();
    if (!c) return fail(peek_error("EOF while parsing an object"));
    if (*c != ':') return fail(peek_error("expected `:`"));
    eat();
    return {};
  }

  // Like begin_value, then the next non-blank byte; EOF is an error.
  Result<char> begin_peek() {
    if (auto st = begin_value(); !st) return std::unexpected(st.error());
    auto c = ws();
    if (!c) return fail(peek_error("EOF while parsing a value"));
    // The byte is looked at but not consumed, so the caller can choose by it, report it with
    // peek_error or hand the value to another read method.
    return *c;
  }

  // Matches the rest of a literal whose first letter has been eaten. Each byte is consumed before
  // it is compared, so the error position includes the wrong one. What follows the literal is not
  // looked at: in "nullx" the x is left for the next read to refuse.
  Status ident(std::string_view rest) {
    for (char expected : rest) {
      if (eof()) {
        return fail(error("EOF while parsing a value"));
      }
      char c = peek();
      eat();
      if (c != expected) return fail(error("expected ident"));
    }
    return {};
  }

  // After an opening quote: the decoded string up to and including the closing quote.
  Status string(std::string& out) {
    // Clearing first lets read_object use one buffer for all the keys of an object.
    out.clear();
    for (;;) {
      if (eof()) return fail(error("EOF while parsing a string"));
      char c = peek();
      eat();
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c != '\\') {
        // The plain bytes after this one go in as one run.
        std::size_t from = r.m_pos - 1, to = r.m_pos;
        const auto& text = r.m_text;
        while (to < text.size() && static_cast<unsigned char>(text[to]) >= 0x20 && text[to] != '"' && text[to] != '\\') ++to;
        out.append(text.substr(from, to - from));
        r.m_pos = to;
        continue;
      }
      if (eof()) return fail(error("EOF while parsing a string"));
      char e = peek();
      eat();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (auto st = unicode_escape(out); !st) return st;
          break;
        default: return fail(error("invalid escape"));
      }
    }
    // Checked once on the decoded result, so raw bytes that are not UTF-8 are reported after the
    // closing quote and not where they stand. Escapes cannot be the cause, as unicode_escape
    // refuses surrogates that do not form a pair.
    if (!is_valid_utf8(out)) return fail(error("invalid unicode code point"));
    return {};
  }

  Result<std::uint32_t> hex4() {
    // Too few bytes for four digits counts as the end of the text, and the position moves there so
    // that the error names it.
    if (r.m_text.size() - r.m_pos < 4) {
      r.m_pos = r.m_text.size();
      return fail(error("EOF while parsing a string"));
    }
    // All four digits are taken before any is checked, so a bad one is reported after them.
    auto digits = r.m_text.substr(r.m_pos, 4);
    r.m_pos += 4;
    std::uint32_t n = 0;
    for (char d : digits) {
      int v = hex_digit_value(d);
      if (v < 0) return fail(error("invalid escape"));
      // The high digit comes first: the digits 00e9 build up as 0, 0, 0xE and then 0xE9.
      n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
  }

  Status unicode_escape(std::string& out) {
    auto n = hex4();
    if (!n) return std::unexpected(n.error());
    if (*n >= 0xDC00 && *n <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    if (*n < 0xD800 || *n > 0xDBFF) {
      append_utf8(out, *n);
      return {};
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
      if (eof()) return fail(error("EOF while parsing a string"));
      char c = peek();
      eat();
      if (c != expected) return fail(error("lone leading surrogate in hex escape"));
    }
    auto n2 = hex4();
    if (!n2) return std::unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    // Each half carries ten bits of the code point above 0x10000. For D83D and DE00, 0x3D shifted
    // by ten is 0xF400, adding 0x200 makes 0xF600, and the sum with 0x10000 is 0x1F600.
    append_utf8(out, 0x10000 + (((*n - 0xD800) << 10) | (*n2 - 0xDC00)));
    return {};
  }

  // After the sign (if any): an integer stays exact while it fits 64 bits; a fraction, an
  // exponent or a wider integer makes a double, as the number's consumers expect. With
  // `keep_text`, an integer that no 64-bit form holds as written ("-0" included) is
  // kept as its text instead.
  Result<Number> number(bool positive, bool keep_text = false) {
    // The caller has already eaten a minus sign, so the span starts one byte earlier to include
    // it; a number kept as text needs its sign.
    std::size_t start = positive ? r.m_pos : r.m_pos - 1;
    if (eof()) return fail(error("EOF while parsing a value"));
    char c = peek();
    eat();
    std::uint64_t sig = 0;
    bool overflow = false;
    long long int_digits = 0;  // significant digits before the point, for range decisions
    if (c == '0') {
      // A leading zero must stand alone: 01 is refused, while 0, 0.5 and 0e1 go on.
      if (!eof() && is_digit(peek())) return fail(peek_error("invalid number"));
    } else if (c >= '1' && c <= '9') {
      sig = static_cast<std::uint64_t>(c - '0');
      int_digits = 1;
      while (!eof() && is_digit(peek())) {
        auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Tested before multiplying, so sig cannot wrap. With sig 1844674407370955161, digit 5
        // passes, since (max - 5) / 10 is that same number, but digit 6 gives a bound one lower
        // and sets overflow. From then on sig is frozen and no longer describes the number, while
        // int_digits goes on counting.
        if (!overflow && sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) sig = sig * 10 + digit;
        ++int_digits;
        eat();
      }
    } else {
      return fail(error("invalid number"));
    }
    bool is_float = overflow;
    long long lead_zeros = 0;  // zeros after the point before the first significant digit
    bool nonzero = sig != 0 || overflow;
    if (!eof() && peek() == '.') {
      is_float = true;
      eat();
      bool any = false;
      while (!eof() && is_digit(peek())) {
        if (!nonzero) {
          if (peek() == '0') ++lead_zeros;
          else nonzero = true;
        }
        any = true;
        eat();
      }
      // The point must be followed by at least one digit, so 1. is refused; the message depends on
      // whether the text ended there.
      if (!any) {
        return fail(eof() ? peek_error("EOF while parsing a value") : peek_error("invalid number"));
      }
    }
    long long exp = 0;
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      eat();
      bool neg_exp = false;
      if (!eof() && (peek() == '+' || peek() == '-')) {
        neg_exp = peek() == '-';
        eat();
      }
      if (eof()) return fail(error("EOF while parsing a value"));
      char d = peek();
      eat();
      if (!is_digit(d)) return fail(error("invalid number"));
      exp = d - '0';
      while (!eof() && is_digit(peek())) {
        // Once exp has reached 1'000'000'000 further digits are read but ignored. It can therefore
        // grow to 9'999'999'999 at most, which fits the type and is far outside the range of a
        // double.
        if (exp < 1'000'000'000) exp = exp * 10 + (peek() - '0');
        eat();
      }
      if (neg_exp) exp = -exp;
    }
    Number n{Number::u64};
    auto span = r.m_text.substr(start, r.m_pos - start);
    // A plain run of digits too long for 64 bits has is_float set by the overflow alone, so the
    // span is searched for a point or exponent. 99999999999999999999 thus counts as an integer
    // here, and 99999999999999999999.0 does not.
    bool integer_form = !is_float || (overflow && span.find_first_of(".eE") == std::string_view::npos);
    if (keep_text && integer_form) {
      // A negative integer fits down to -9223372036854775808, whose magnitude is one more than the
      // largest i64. Zero with a minus sign has no integer form that keeps the sign, so "-0" does
      // not fit.
      bool fits = !overflow && (positive || (sig != 0 && sig <= static_cast<std::uint64_t>(
                                                                   std::numeric_limits<std::int64_t>::max()) + 1));
      if (!fits) {
        n.kind = Number::text;
        n.written = span;
        return n;
      }
    }
    if (!is_float) {
      if (positive) {
        n.u = sig;
        return n;
      }
      // "-0" and negatives beyond i64 become doubles.
      if (sig != 0 && sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = Number::i64;
        // The magnitude of the lowest i64 is too large for a positive i64, so it cannot be cast
        // and then negated like the others and is named directly.
        n.i = sig == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                  ? std::numeric_limits<std::int64_t>::min()
                  : -static_cast<std::int64_t>(sig);
        return n;
      }
    }
    n.kind = Number::f64;
    // The sign is left out here and applied to the result at the end, which is what turns "-0"
    // into the double -0.0.
    const char* first = span.data() + (span.front() == '-' ? 1 : 0);
    double v = 0;
    auto res = std::from_chars(first, span.data() + span.size(), v);
    // from_chars gives the same code for too large and too small, so the size is estimated from
    // the digit counts. 1e400 has one integer digit, and 1 + 400 is positive, so it is refused.
    // 0.001e-400 has two leading zeros, and -2 - 400 is negative, so it becomes zero.
    if (res.ec == std::errc::result_out_of_range) {
      // Too small rounds to zero; too large is refused.
      long long magnitude = nonzero ? (int_digits > 0 ? int_digits : -lead_zeros) + exp : -1;
      if (magnitude > 0) return fail(error("number out of range"));
      v = 0;
    } else if (res.ec != std::errc()) {
      return fail(error("invalid number"));
    }
    n.d = positive ? v : -v;
    return n;
  }

  // The "invalid type" error for the value that starts here, read in full first so the
  // position is after it; containers are reported where they start.
  Error invalid_type_here(std::string_view expected) {
    std::string unexpected;
    char c = eof() ? '\0' : peek();
    switch (c) {
      case 'n': {
        eat();
        // A value that is itself malformed is reported as malformed and not as being of the wrong
        // type. The other cases that read a value do the same.
        if (auto st = ident("ull"); !st) return st.error();
        unexpected = "null";
        break;
      }
      case 't':
      case 'f': {
        eat();
        if (auto st = ident(c == 't' ? "rue" : "alse"); !st) return st.error();
        unexpected = c == 't' ? "boolean `true`" : "boolean `false`";
        break;
      }
      case '"': {
        eat();
        std::string s;
        if (auto st = string(s); !st) return st.error();
        unexpected = "string " + debug_quoted(s);
        break;
      }
      case '[': unexpected = "sequence"; break;
      case '{': unexpected = "map"; break;
      default: {
        bool positive = c != '-';
        if (c == '-') {
          eat();
        } else if (!is_digit(c)) {
          return peek_error("expected value");
        }
        auto n = number(positive);
        if (!n) return n.error();
        unexpected = n->unexpected();
      }
    }
    return error(invalid_type(unexpected, expected));
  }

  // An integer in [min, max] or the type's error.
  template <class T>
  Result<T> integer(std::string_view expected) {
    auto c = begin_peek();
    if (!c) return std::unexpected(c.error());
    if (*c != '-' && !is_digit(*c)) return fail(invalid_type_here(expected));
    bool positive = *c != '-';
    if (!positive) eat();
    auto n = number(positive);
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
      case Number::u64:
        // The bound is checked on the full 64 bits, so the narrowing cast loses nothing: read_u8
        // takes 255 and refuses 256 with invalid_value.
        if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n->u);
        break;
      case Number::i64:
        // For an unsigned T a negative integer is out of range, so read_u8 answers -1 with
        // invalid_value. "-0" does not come this way: number() makes it a double, and it is
        // reported as an invalid type.
        if constexpr (std::is_signed_v<T>) {
          if (n->i >= std::numeric_limits<T>::min()) return static_cast<T>(n->i);
        }
        break;
      case Number::text: break;
      case Number::f64: return fail(error(invalid_type(n->unexpected(), expected)));
    }
    return fail(error(invalid_value(n->unexpected(), expected)));
  }

  // Skipped values are checked for syntax only: numbers are not converted (so no range
  // error) and escapes are not decoded. Containers are walked with a list of the open
  // ones instead of by recursion, so that a depth the reader allows costs no stack.
  Status skip() {
    std::string open;  // '[' or '{' for each container being skipped, innermost last
    // Each round takes one value or opens one container. For [[],1] the outer bracket is recorded,
    // the inner pair opens and closes within one case, the comma leads to 1, and the last bracket
    // empties the list, which ends the skip.
    for (;;) {
      auto c = ws();
      if (!c) return fail(peek_error("EOF while parsing a value"));
      Status st;
      switch (*c) {
        case 'n': eat(); st = ident("ull"); break;
        case 't': eat(); st = ident("rue"); break;
        case 'f': eat(); st = ident("alse"); break;
        case '"': eat(); st = skip_string(); break;
        case '-': eat(); st = skip_number(); break;
        case '[':
        case '{': {
          bool list = *c == '[';
          if (st = enter(); !st) return st;
          auto p = ws();
          if (!p) return fail(peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
          if (*p != (list ? ']' : '}')) {
            // Just containers with content are recorded. An empty one is closed below at once and
            // gives its level of depth back there.
            open += *c;
            if (!list) {
              if (st = skip_key(); !st) return st;
            }
            continue;  // to its first value
          }
          eat();
          ++r.m_depth_left;
          break;
        }
        default:
          if (!is_digit(*c)) return fail(peek_error("expected value"));
          st = skip_number();
      }
      if (!st) return st;
      // After a value: close what ends here, then go on to the next value, if any.
      for (;;) {
        if (open.empty()) return {};
        bool list = open.back() == '[';
        auto p = ws();
        if (!p) return fail(peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
        if (*p == (list ? ']' : '}')) {
          eat();
          ++r.m_depth_left;
          open.pop_back();
          continue;
        }
        if (*p != ',') return fail(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
        // After a comma another value is required, so a trailing comma fails: in [1,] the next
        // round meets the bracket and reports "expected value", and in an object skip_key misses
        // its quote.
        eat();
        if (!list) {
          if (st = skip_key(); !st) return st;
        }
        break;
      }
    }
  }

  // An object member's key and colon.
  Status skip_key() {
    auto c = ws();
    if (!c) return fail(peek_error("EOF while parsing an object"));
    if (*c != '"') return fail(peek_error("key must be a string"));
    eat();
    if (auto st = skip_string(); !st) return st;
    c = ws();
    if (!c) return fail(peek_error("EOF while parsing an object"));
    if (*c != ':') return fail(peek_error("expected `:`"));
    // The colon is eaten at once because no callback stands between key and value here;
    // m_colon_pending serves the callbacks of read_object.
    eat();
    return {};
  }

  Status skip_string() {
    const std::size_t start = r.m_pos;
    for (;;) {
      if (eof()) return fail(error("EOF while parsing a string"));
      char c = peek();
      if (c == '"') {
        eat();
        // A skipped string is still text: bytes that are not UTF-8 fail as they do when read
        // (escapes are ASCII, so checking the raw bytes is enough).
        if (!is_valid_utf8(r.m_text.substr(start, r.m_pos - 1 - start))) {
          return fail(error("invalid unicode code point"));
        }
        return {};
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      eat();
      // A backslash takes the byte after it along, so an escaped quote is not mistaken for the end
      // of the string.
      if (c != '\\') continue;
      if (eof()) return fail(error("EOF while parsing a string"));
      char e = peek();
      eat();
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          // Just the four digits are checked. Whether surrogates form pairs matters when a string
          // is decoded, which does not happen here.
          auto n = hex4();
          if (!n) return std::unexpected(n.error());
          break;
        }
        default: return fail(error("invalid escape"));
      }
    }
  }

  // Follows the grammar of number() from after the sign, but converts nothing: 1e999 passes here,
  // while read_f64 refuses it as out of range.
  Status skip_number() {
    char c = eof() ? '\0' : peek();
    if (c == '0') {
      eat();
      if (!eof() && is_digit(peek())) return fail(peek_error("invalid number"));
    } else if (c >= '1' && c <= '9') {
      while (!eof() && is_digit(peek())) eat();
    } else {
      // The offending byte is consumed first so that the error position includes it; at the end of
      // the text there is none to consume.
      if (!eof()) eat();
      return fail(error("invalid number"));
    }
    if (!eof() && peek() == '.') {
      eat();
      bool any = false;
      while (!eof() && is_digit(peek())) eat(), any = true;
      if (!any) return fail(peek_error("invalid number"));
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      eat();
      if (!eof() && (peek() == '+' || peek() == '-')) eat();
      char d = eof() ? '\0' : peek();
      if (!eof()) eat();
      if (!is_digit(d)) return fail(error("invalid number"));
      while (!eof() && is_digit(peek())) eat();
    }
    return {};
  }

  // Nesting is bounded so hostile input cannot exhaust the stack.
  Status enter() {
    if (r.m_depth_left == 0) return fail(peek_error("recursion limit exceeded"));
    // Whoever reads the closing bracket gives the level back, as read_object, read_array and skip
    // do. The limit is therefore on containers open at the same time, not on how many the text
    // holds.
    --r.m_depth_left;
    eat();
    return {};
  }
};

Reader::Reader(std::string_view text) : m_text(text) {}

Error Reader::error_here(std::string_view message) const { return ReaderAccess::at(m_text, m_pos, message); }

// Walks one object and passes each decoded key to on_member, which may read the value or leave it.
// Repeated keys are passed on again, so a callback that minds must check for them, for instance
// with Fields::mark. An error from the callback ends the walk and is returned unchanged.
Status Reader::read_object(std::string_view expected,
                           const std::function<Status(std::string_view key)>& on_member) {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  if (*c != '{') return fail(a.invalid_type_here(expected));
  if (auto st = a.enter(); !st) return st;
  bool first = true;
  // The view given to on_member points into this buffer, and the next member overwrites it. A
  // callback that needs the key later must copy it.
  std::string key;
  for (;;) {
    auto p = a.ws();
    // An empty optional compares unequal to any character, so the end of the text passes both
    // comparisons and reaches the EOF error below.
    if (p == '}') break;
    if (p == ',' && !first) {
      a.eat();
      p = a.ws();
    } else if (p) {
      if (!first) return fail(a.peek_error("expected `,` or `}`"));
      // A comma in first place also lands here and fails further down as a key that is not a
      // string.
      first = false;
    } else {
      return fail(a.peek_error("EOF while parsing an object"));
    }
    if (!p) return fail(a.peek_error("EOF while parsing a value"));
    if (*p == '}') return fail(a.peek_error("trailing comma"));
    if (*p != '"') return fail(a.peek_error("key must be a string"));
    a.eat();
    if (auto st = a.string(key); !st) return st;
    // The colon is left unread for begin_value to take on the callback's first read. An error that
    // the callback raises before reading is thus placed right after the key's closing quote.
    m_colon_pending = true;
    if (auto st = on_member(key); !st) return st;
    // A member the callback left alone is still checked and skipped.
    if (m_colon_pending) {
      if (auto st = skip_value(); !st) return st;
    }
  }
  a.eat();
  ++m_depth_left;
  return {};
}

// on_element must consume exactly one value. Unlike read_object, nothing is skipped on its behalf:
// if it reads nothing, the element is met again on the next round and reported as a missing comma.
Status Reader::read_array(std::string_view expected, const std::function<Status()>& on_element) {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  if (*c != '[') return fail(a.invalid_type_here(expected));
  if (auto st = a.enter(); !st) return st;
  bool first = true;
  for (;;) {
    auto p = a.ws();
    if (p == ']') break;
    if (p == ',' && !first) {
      a.eat();
      p = a.ws();
    } else if (p) {
      if (!first) return fail(a.peek_error("expected `,` or `]`"));
      first = false;
    } else {
      return fail(a.peek_error("EOF while parsing a list"));
    }
    if (!p) return fail(a.peek_error("EOF while parsing a value"));
    if (*p == ']') return fail(a.peek_error("trailing comma"));
    if (auto st = on_element(); !st) return st;
  }
  a.eat();
  ++m_depth_left;
  return {};
}

Result<std::string> Reader::read_string() {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  if (*c != '"') return fail(a.invalid_type_here("a string"));
  a.eat();
  std::string s;
  if (auto st = a.string(s); !st) return std::unexpected(st.error());
  return s;
}

Result<bool> Reader::read_bool() {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  if (*c != 't' && *c != 'f') return fail(a.invalid_type_here("a boolean"));
  a.eat();
  if (auto st = a.ident(*c == 't' ? "rue" : "alse"); !st) return std::unexpected(st.error());
  return *c == 't';
}

Result<std::uint64_t> Reader::read_u64() { return ReaderAccess{*this}.integer<std::uint64_t>("u64"); }
Result<std::uint32_t> Reader::read_u32() { return ReaderAccess{*this}.integer<std::uint32_t>("u32"); }
Result<std::uint16_t> Reader::read_u16() { return ReaderAccess{*this}.integer<std::uint16_t>("u16"); }
Result<std::uint8_t> Reader::read_u8() { return ReaderAccess{*this}.integer<std::uint8_t>("u8"); }
Result<std::int64_t> Reader::read_i64() { return ReaderAccess{*this}.integer<std::int64_t>("i64"); }

// Integers are accepted too, so 3 reads as 3.0. An integer above 2^53 may lose its lowest digits
// in the conversion.
Result<double> Reader::read_f64() {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  if (*c != '-' && !is_digit(*c)) return fail(a.invalid_type_here("f64"));
  bool positive = *c != '-';
  if (!positive) a.eat();
  auto n = a.number(positive);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::u64: return static_cast<double>(n->u);
    case Number::i64: return static_cast<double>(n->i);
    case Number::f64:
    case Number::text: break;
  }
  return n->d;
}

// Returns the position of the match within names, so callers rely on the order of that list. The
// comparison is exact, including upper and lower case.
Result<std::size_t> Reader::read_variant(std::initializer_list<std::string_view> names) {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  // Only the plain string form names a variant.
  if (*c != '"') return fail(a.peek_error("expected value"));
  a.eat();
  std::string s;
  if (auto st = a.string(s); !st) return std::unexpected(st.error());
  std::size_t i = 0;
  for (auto name : names) {
    if (name == s) return i;
    ++i;
  }
  std::string message = "unknown variant `" + s + "`, ";
  if (names.size() == 0) {
    message += "there are no variants";
  } else {
    message += "expected ";
    // The wording depends on the count: one name gives "expected `a`", two give "expected `a` or
    // `b`", and three give "expected one of `a`, `b`, `c`".
    if (names.size() > 2) message += "one of ";
    i = 0;
    for (auto name : names) {
      if (i > 0) message += names.size() == 2 ? " or " : ", ";
      message += "`" + std::string(name) + "`";
      ++i;
    }
  }
  return fail(error_here(message));
}

Result<Value> Reader::read_value() {
  ReaderAccess a{*this};
  auto c = a.begin_peek();
  if (!c) return std::unexpected(c.error());
  // Each value costs one, a container as well as its elements, so [1,2] takes three; object keys
  // cost nothing. The check precedes the decrement, so a budget of zero admits no value at all.
  if (m_values_left == 0) return fail(a.peek_error("too many values"));
  --m_values_left;
  switch (*c) {
    case 'n': {
      a.eat();
      if (auto st = a.ident("ull"); !st) return std::unexpected(st.error());
      return Value();
    }
    case 't':
    case 'f': {
      // Nothing has been eaten yet, and begin_peek has already dealt with a pending colon, so
      // read_bool can start over on the same byte. The string, array and object cases rely on the
      // same thing.
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return Value(*b);
    }
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case '[': {
      Value arr = Value::array();
      auto st = read_array("a sequence", [&]() -> Status {
        // The recursion goes one level deeper for each open container, and the depth taken by
        // enter() is what stops it.
        auto v = read_value();
        if (!v) return std::unexpected(v.error());
        arr.push_back(std::move(*v));
        return {};
      });
      if (!st) return std::unexpected(st.error());
      return arr;
    }
    case '{': {
      // A key given twice keeps its first place. The members are searched in
      // order while they are few; past that an index keeps a large object from
      // costing time quadratic in its size.
      constexpr std::size_t k_indexed_from = 16;
      struct Building {
        Reader& reader;
        Value obj = Value::object();
        // This binds to the map inside obj, so obj must stay declared before it. Copying or moving
        // a Building would leave the reference on the old object.
        Value::object_t& members = obj.get_ref<Value::object_t&>();
        std::unordered_map<std::string, std::size_t> index;
      } b{*this};
      // One reference captured, so the callback needs no allocation of its own.
      auto st = read_object("a map", [&b](std::string_view key) -> Status {
        auto v = b.reader.read_value();
        if (!v) return std::unexpected(v.error());
        auto& members = b.members;
        if (members.size() < k_indexed_from) {
          set_member(b.obj, key, std::move(*v));
          // The count reaches 16 once, through the member that was just added, and at that moment
          // all positions are indexed. Later members take the path below. The positions stay right
          // because nothing is removed while the object is being built.
          if (members.size() == k_indexed_from) {
            for (std::size_t i = 0; i < members.size(); ++i) b.index.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
          }
          return {};
        }
        // A new key is entered with the present member count, which is the place the append below
        // gives it. For a known key emplace changes nothing and yields the old position, where the
        // value is then replaced.
        auto [it, added] = b.index.emplace(std::string(key), members.size());
        if (added) {
          members.emplace_back(it->first, std::move(*v));
        } else {
          (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(*v);
        }
        return {};
      });
      if (!st) return std::unexpected(st.error());
      return std::move(b.obj);
    }
    default: break;
  }
  bool positive = *c != '-';
  if (*c == '-') {
    a.eat();
  } else if (!is_digit(*c)) {
    return fail(a.peek_error("expected value"));
  }
  auto n = a.number(positive, m_keep_number_text);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::u64: return Value(n->u);
    case Number::i64: return Value(n->i);
    case Number::text: return number_text(n->written);
    case Number::f64: break;
  }
  return Value(n->d);
}

Status Reader::skip_value() {
  ReaderAccess a{*this};
  // A skipped value uses the depth budget but not the value budget, which read_value alone draws
  // on.
  if (auto st = a.begin_value(); !st) return st;
  return a.skip();
}

// Eats a null and answers true, or answers false and leaves the value unread. A pending colon is
// taken either way, so read_object will not skip the value afterwards: after false the caller must
// read it. At the end of the text the answer is false too, and that following read reports the
// error.
Result<bool> Reader::take_null() {
  ReaderAccess a{*this};
  if (auto st = a.begin_value(); !st) return std::unexpected(st.error());
  if (a.ws() != 'n') return false;
  a.eat();
  if (auto st = a.ident("ull"); !st) return std::unexpected(st.error());
  return true;
}

Result<std::optional<std::string>> Reader::read_optional_string() {
  auto null = take_null();
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<std::string>();
  auto s = read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<bool>> Reader::read_optional_bool() {
  auto null = take_null();
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<bool>();
  auto b = read_bool();
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>(*b);
}

Status Reader::finish() {
  ReaderAccess a{*this};
  if (a.ws()) return fail(a.peek_error("trailing characters"));
  return {};
}

// Call this before the member's value is read, while the reader still stands just after the key,
// because the error position is measured from there.
Status Fields::mark(const Reader& reader, std::string_view key) {
  if (seen(key)) {
    // Reported where a record reader stands once it has looked past the key's blanks.
    return fail(ReaderAccess::error_after_blanks(reader, "duplicate field `" + std::string(key) + "`"));
  }
  m_seen.emplace_back(key);
  return {};
}

bool Fields::seen(std::string_view key) const {
  return std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end();
}

// Names the first key in the order of keys that was not marked. The position is wherever the
// reader stands, so the natural moment to call is right after the object has been read.
Status Fields::require(const Reader& reader, std::initializer_list<std::string_view> keys) const {
  for (auto key : keys) {
    if (!seen(key)) return fail(reader.error_here("missing field `" + std::string(key) + "`"));
  }
  return {};
}

// read_root must consume the whole root value: anything but white space that it leaves behind
// makes finish fail.
Status read_document(std::string_view text, const std::function<Status(Reader&)>& read_root) {
  Reader reader(text);
  if (auto st = read_root(reader); !st) return st;
  return reader.finish();
}

Status read_string_into(Reader& r, std::string& out) {
  auto s = r.read_string();
  if (!s) return fail(std::move(s.error()));
  // out is assigned on success alone, so a failed read leaves its former content in place.
  out = std::move(*s);
  return {};
}

Result<Value> parse(std::string_view text) { return parse(text, ParseOptions{}); }

Result<Value> parse(std::string_view text, std::size_t max_values) {
  return parse(text, ParseOptions{.max_values = max_values});
}

namespace {

// The quick pass of parse: the tree that read_value builds, for a document in
// which it meets nothing but the common forms (strings without \\u escapes,
// integers within 64 bits, decimal fractions, objects and arrays within the
// limits). At anything else, an error included, it gives up, and the text is
// read again by the Reader, which then decides, with its exact error text: this
// pass never reports anything itself.
class QuickParse {
 public:
  // The limits are the same ones the Reader gets, so a text that exceeds them is refused there
  // with a message. keep_number_text is not needed: the integers it concerns, such as "-0" or
  // those beyond 64 bits, make number() give up.
  QuickParse(std::string_view text, const ParseOptions& options)
      : m_p(text.data()),
        m_end(text.data() + text.size()),
        m_depth_left(options.max_depth),
        m_values_left(options.max_values) {}

  // The document, or nothing when the Reader must take over.
  std::optional<Value> document() {
    Value v;
    // The methods below do not restore position, budgets or half-built values when they fail,
    // because the whole attempt is dropped here.
    if (!value(v)) return std::nullopt;
    skip_ws();
    if (m_p != m_end) return std::nullopt;
    return v;
  }

 private:
  void skip_ws() {
    while (m_p != m_end && is_ws(*m_p)) ++m_p;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
    m_p += word.size();
    return true;
  }

  // After the opening quote: the string up to its closing quote.
  bool string(std::string& out) {
    // run marks the start of the stretch not yet copied. For ab, an escaped line feed and cd, the
    // escape causes ab to be copied and the line feed added, run moves past the escape, and cd is
    // copied at the closing quote.
    const char* run = m_p;
    bool escaped = false;
    for (;;) {
      while (m_p != m_end && k_plain_in_string[static_cast<unsigned char>(*m_p)]) ++m_p;
      if (m_p == m_end) return false;
      char c = *m_p;
      if (c == '"') break;
      if (c != '\\') return false;  // a control character
      if (!escaped) {
        // The first copy replaces what the buffer held. object() depends on this, as its key
        // buffer may contain the previous key or have been moved from.
        out.assign(run, static_cast<std::size_t>(m_p - run));
        escaped = true;
      } else {
        out.append(run, static_cast<std::size_t>(m_p - run));
      }
      if (m_end - m_p < 2) return false;
      char e = m_p[1];
      char decoded;
      switch (e) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        default: return false;  // \\u, or an invalid escape
      }
      out += decoded;
      m_p += 2;
      run = m_p;
    }
    if (escaped) {
      out.append(run, static_cast<std::size_t>(m_p - run));
    } else {
      out.assign(run, static_cast<std::size_t>(m_p - run));
    }
    ++m_p;
    // The escapes taken here stand for ASCII, so the text is UTF-8 exactly when what it was made of is.
    return is_valid_utf8(out);
  }

  bool number(Value& out) {
    bool negative = *m_p == '-';
    if (negative) ++m_p;
    const char* digits = m_p;
    // value() sends any byte it does not recognise to this method, so this test also turns away
    // stray characters.
    if (m_p == m_end || !is_digit(*m_p)) return false;
    if (*m_p == '0') {
      ++m_p;
      if (m_p != m_end && is_digit(*m_p)) return false;
    } else {
      while (m_p != m_end && is_digit(*m_p)) ++m_p;
    }
    const char* int_end = m_p;
    bool is_float = false;
    if (m_p != m_end && *m_p == '.') {
      is_float = true;
      ++m_p;
      if (m_p == m_end || !is_digit(*m_p)) return false;
      while (m_p != m_end && is_digit(*m_p)) ++m_p;
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
      is_float = true;
      ++m_p;
      if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
      if (m_p == m_end || !is_digit(*m_p)) return false;
      while (m_p != m_end && is_digit(*m_p)) ++m_p;
    }
    if (!is_float) {
      // Nineteen digits always fit 64 bits; longer ones, and "-0", are the Reader's.
      auto n = static_cast<std::size_t>(int_end - digits);
      if (n > 19) return false;
      std::uint64_t sig = 0;
      for (const char* d = digits; d != int_end; ++d) sig = sig * 10 + static_cast<std::uint64_t>(*d - '0');
      if (!negative) {
        out = sig;
        return true;
      }
      // The lowest i64, -9223372036854775808, has a magnitude one above this bound, so it is left
      // to the Reader, which does hold it.
      if (sig == 0 || sig > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = -static_cast<std::int64_t>(sig);
      return true;
    }
    double v = 0;
    auto res = std::from_chars(digits, m_p, v);
    // Out-of-range numbers are left to the Reader, which decides between zero and an error. The
    // end must be m_p, so that from_chars has converted exactly the stretch checked above.
    if (res.ec != std::errc() || res.ptr != m_p) return false;
    out = negative ? -v : v;
    return true;
  }

  bool value(Value& out) {
    skip_ws();
    if (m_p == m_end || m_values_left == 0) return false;
    // Charged as in read_value, a container before its elements, so both passes run out of budget
    // at the same value.
    --m_values_left;
    switch (*m_p) {
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      case '"': {
        ++m_p;
        // The value becomes an empty string first and the text is decoded straight into it, which
        // saves a temporary.
        out = Value::value_t::string;
        return string(out.get_ref<std::string&>());
      }
      case '[': return array(out);
      case '{': return object(out);
      default: return number(out);
    }
  }

  bool array(Value& out) {
    if (m_depth_left == 0) return false;
    --m_depth_left;
    ++m_p;
    out = Value::array();
    auto& elements = out.get_ref<Value::array_t&>();
    skip_ws();
    if (m_p != m_end && *m_p == ']') {
      ++m_p;
      ++m_depth_left;
      return true;
    }
    for (;;) {
      // The element is filled in place. The reference stays good during the nested call, since
      // that call grows its own containers and not this one.
      if (!value(elements.emplace_back())) return false;
      skip_ws();
      if (m_p == m_end) return false;
      if (*m_p == ']') break;
      if (*m_p != ',') return false;
      ++m_p;
    }
    ++m_p;
    ++m_depth_left;
    return true;
  }

  bool object(Value& out) {
    if (m_depth_left == 0) return false;
    --m_depth_left;
    ++m_p;
    out = Value::object();
    auto& members = out.get_ref<Value::object_t&>();
    // Room for the members of a typical message at once, instead of growing one by one.
    members.reserve(k_quick_reserved_members);
    skip_ws();
    if (m_p != m_end && *m_p == '}') {
      ++m_p;
      ++m_depth_left;
      return true;
    }
    std::string key;
    for (;;) {
      skip_ws();
      if (m_p == m_end || *m_p != '"') return false;
      ++m_p;
      if (!string(key)) return false;
      skip_ws();
      if (m_p == m_end || *m_p != ':') return false;
      ++m_p;
      // A key given twice keeps its first place and takes the later value; large
      // objects are the Reader's, which keeps an index of their keys.
      if (members.size() >= k_quick_members) return false;
      // Appending to members does not compare keys, so without this search a repeated key would be
      // stored twice. The bound above keeps the search short.
      auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
      if (it != members.end()) {
        if (!value(it->second)) return false;
      } else if (!value(members.emplace_back(std::move(key), nullptr).second)) {
        return false;
      }
      skip_ws();
      if (m_p == m_end) return false;
      if (*m_p == '}') break;
      if (*m_p != ',') return false;
      ++m_p;
    }
    ++m_p;
    ++m_depth_left;
    return true;
  }

  static constexpr std::size_t k_quick_members = 64;
  static constexpr std::size_t k_quick_reserved_members = 4;
  // The bytes that stand for themselves inside a string: all but the quote, the
  // backslash and the control characters.
  static constexpr std::array<bool, 256> k_plain_in_string = [] {
    std::array<bool, 256> t{};
    // Bytes from 0x80 up count as plain here; whether they form UTF-8 is checked on the finished
    // string.
    for (int c = 0x20; c < 256; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();

  const char* m_p;
  const char* m_end;
  std::size_t m_depth_left;
  std::size_t m_values_left;
};

}  // namespace

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  // Nothing is carried over from a failed quick pass: the Reader begins at the first byte with
  // full budgets. A text that fails near its end is therefore read almost twice.
  if (auto quick = QuickParse(text, options).document()) return std::move(*quick);
  Reader reader(text);
  reader.limit_values(options.max_values);
  reader.limit_depth(options.max_depth);
  reader.keep_number_text(options.keep_number_text);
  auto v = reader.read_value();
  if (!v) return v;
  if (auto st = reader.finish(); !st) return std::unexpected(st.error());
  return v;
}

// The text is stored without being checked, and write_value later copies it into the output as it
// stands, so it must already be a well-formed JSON number.
Value number_text(std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), k_number_text_subtype);
}

std::optional<std::string_view> number_text_of(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  // The subtype separates kept numbers from ordinary binary values. The view returned below points
  // into v and is good while v stays unchanged.
  if (!bytes.has_subtype() || bytes.subtype() != k_number_text_subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<double> number_value(const Value& v) {
  if (v.is_number()) return v.get<double>();
  // The kept text has no terminating NUL, so it is copied into a string before strtod reads it.
  auto text = number_text_of(v);
  if (!text) return std::nullopt;
  // Beyond the double range this gives the infinity of its sign.
  return std::strtod(std::string(*text).c_str(), nullptr);
}

std::string describe_found(const Value& v) {
  if (auto text = number_text_of(v)) return Number{Number::text, 0, 0, 0, *text}.unexpected();
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The braces fill Number in member order: kind, u, i, d, written. Going through unexpected()
    // gives the same wording as the Reader's own errors.
    case Value::value_t::number_unsigned: return Number{Number::u64, v.get<std::uint64_t>()}.unexpected();
    case Value::value_t::number_integer: return Number{Number::i64, 0, v.get<std::int64_t>()}.unexpected();
    case Value::value_t::number_float: return Number{Number::f64, 0, 0, v.get<double>()}.unexpected();
    case Value::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    default: return "map";
  }
}

// ---- writers ----

std::string format_double(double v) {
  // write_value tests for finite numbers first and writes null for the rest, so these words do not
  // reach JSON output through it.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // signbit sees the sign of a negative zero, which a comparison with zero would miss, so -0.0
  // comes out as "-0.0".
  if (std::signbit(v)) out += '-';
  if (v == 0) return out + "0.0";
  char buf[64];
  // Without a precision this gives the shortest digits that read back as the same double, in a
  // form with one digit before the point: 1500 becomes 1.5e+03. At most 17 digits are needed, so
  // the buffer suffices and the error code is not examined.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  auto exp_text = sci.substr(e_at + 1);
  // from_chars does not accept a plus sign, so it has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // The value is 0.DIGITS × 10^kk, so DIGITS has kk digits before the decimal point.
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;
  int k = kk - length;
  // Whole numbers: 1500 has digits 15 and kk 4, so k is 2, and two zeros follow before the ".0".
  // That ending makes the number read back as a double and not as an integer.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits 125 and kk 2, so it is set after the
    // second digit.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small numbers: 0.00125 has digits 125 and kk -2, so two zeros come between the point and the
    // digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Numbers too large or small for the plain forms: 1e16 has kk 17 and 0.000001 has kk -5,
    // written as "1e16" and "1e-6". The exponent has no plus sign and no padding.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

// For each byte, what it becomes inside a JSON string: 0 for itself, 'u' for a
// \u00XX escape, any other letter for that two-character escape.
constexpr std::array<char, 256> k_string_escapes = [] {
  std::array<char, 256> t{};
  // All control characters get the long form first, and the lines below then replace five of them
  // with short escapes, so this loop has to stay in front.
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  return t;
}();

void write_string(std::string& out, std::string_view s) {
  static constexpr char k_hex[] = "0123456789abcdef";
  // Room for the text as it is, so that a string without escapes costs one copy.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p != end) {
    // A run of bytes that need no escape goes in at once.
    const char* run = p;
    while (p != end && k_string_escapes[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    char e = k_string_escapes[c];
    if (e == 'u') {
      const char six[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
      out.append(six, 6);
    } else {
      const char two[2] = {'\\', e};
      out.append(two, 2);
    }
  }
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int n) {
  // The longest results, such as -9223372036854775808, have 20 characters, so the conversion
  // cannot run out of room and its error code is not looked at.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// `indent` < 0 writes the compact form.
void write_value(std::string& out, const Value& v, int indent) {
  auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  // In compact form -1 is handed down unchanged, so no nested level starts to indent. Otherwise
  // each level adds two spaces.
  int inner = indent < 0 ? -1 : indent + 1;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: append_integer(out, v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: append_integer(out, v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: {
      double d = v.get<double>();
      out += std::isfinite(d) ? format_double(d) : "null";
      break;
    }
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::binary: {
      if (auto text = number_text_of(v)) {
        // The digits go out without quotes, exactly as they were read, which is what keeps an
        // integer beyond 64 bits exact.
        out += *text;
        break;
      }
      // Binary data without the number mark is written as an array of its bytes, so the bytes 1
      // and 255 become [1,255].
      Value bytes = Value::array();
      for (auto b : v.get_binary()) bytes.push_back(static_cast<std::uint64_t>(b));
      write_value(out, bytes, indent);
      break;
    }
    case Value::value_t::array: {
      // An empty array stays "[]" on one line in the indented form too; without this case a line
      // break would come between the brackets. Empty objects are treated alike.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(inner);
        write_value(out, e, inner);
      }
      newline(indent);
      out += ']';
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      // Members come out in their stored order, which parsing and set_member preserve.
      for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        newline(inner);
        write_string(out, key);
        out += indent < 0 ? ":" : ": ";
        write_value(out, member, inner);
      }
      newline(indent);
      out += '}';
      break;
    }
  }
}

}  // namespace

// Most texts written are messages of a few hundred bytes: room for one up front
// spares the string its first steps of growth.
constexpr std::size_t k_written_reserve = 256;

std::string to_pretty(const Value& value) {
  std::string out;
  out.reserve(k_written_reserve);
  write_value(out, value, 0);
  out += '\n';
  return out;
}

std::string to_compact(const Value& value) {
  std::string out;
  out.reserve(k_written_reserve);
  write_value(out, value, -1);
  return out;
}

void append_compact(std::string& out, const Value& value) { write_value(out, value, -1); }

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

// Compares by content: integers match whether stored signed or unsigned, and the order of object
// members does not count, though that of array elements does. An integer does not match a float,
// so 1 and 1.0 differ, and a number kept as text matches just the same text.
bool same_value(const Value& a, const Value& b) {
  using T = Value::value_t;
  auto integral = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  if (integral(a.type()) && integral(b.type())) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Value& u = a.is_number_unsigned() ? a : b;
      const Value& i = a.is_number_unsigned() ? b : a;
      // The sign is tested first, because casting -1 would give the largest unsigned value and
      // make the two look equal.
      return i.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(i.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    case T::object:
      // With equal sizes and no repeated keys, finding each member of a in b is enough, and b need
      // not be walked as well.
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        auto it = b.find(key);
        if (it == b.end() || !same_value(value, *it)) return false;
      }
      return true;
    default: return a == b;
  }
}

void set_member(Value& object, std::string_view key, Value value) {
  if (!object.is_object()) {
    // On a null value the library's operator[] creates the object; on any other kind that is not
    // an object it throws.
    object[std::string(key)] = std::move(value);
    return;
  }
  // Searched by view: a key that is already there costs no string of its own.
  auto& members = object.get_ref<Value::object_t&>();
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  if (it != members.end()) {
    // Replacing in place keeps the member's position: setting a to 3 in {"a":1,"b":2} gives
    // {"a":3,"b":2}.
    it->second = std::move(value);
  } else {
    members.emplace_back(std::string(key), std::move(value));
  }
}

// Answers whether the key was there. The last member moves into the gap, so the order can change:
// taking a out of a, b, c leaves c, b. object must be an object, as get_ref throws for other
// kinds.
bool remove_member(Value& object, std::string_view key) {
  auto& members = object.get_ref<Value::object_t&>();
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  if (it == members.end()) return false;
  auto index = static_cast<std::size_t>(it - members.begin());
  // The last member leaves no gap to fill, so it can be erased without rebuilding.
  if (index + 1 == members.size()) {
    members.erase(it);
    return true;
  }
  // The keys are const inside the map, so the swap is a rebuild.
  Value::object_t rebuilt;
  rebuilt.reserve(members.size() - 1);
  // The loop stops before the last member, which goes into the place of the removed one when i
  // reaches index.
  for (std::size_t i = 0; i + 1 < members.size(); ++i) {
    auto& source = i == index ? members.back() : *(members.begin() + static_cast<std::ptrdiff_t>(i));
    rebuilt.Container::emplace_back(source.first, std::move(source.second));
  }
  // The members now live in new storage, so references and iterators to them taken before the call
  // no longer hold.
  members = std::move(rebuilt);
  return true;
}

}  // namespace kivo::json
