#include "service/util/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kivo {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0\u3000x\u2003\u2028", "x"},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not white space
      {"\xC2", "\xC2"},        // a broken sequence is kept
      {" \xFF ", "\xFF"},
      {"\u00E9 ", "\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode(c.in), c.out);
  }
}

TEST(IsValidUtf8, JudgesEveryByteWhereverItStandsInALongText) {
  // Plain ASCII is passed over in words: a bad byte must be found at any
  // offset within or after them, and a sequence that a word boundary splits
  // must still be read whole.
  const std::string ascii(19, 'a');
  const struct {
    const char* piece;
    bool valid;
  } cases[] = {
      {"", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\x7F", true},
      {"\x80", false},
      {"\xC3", false},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // an encoded surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      std::string text = ascii.substr(0, at) + c.piece + ascii.substr(at);
      SCOPED_TRACE(text);
      EXPECT_EQ(is_valid_utf8(text), c.valid);
      // Cut off right after the piece: a sequence that ends the text.
      EXPECT_EQ(is_valid_utf8(ascii.substr(0, at) + c.piece), c.valid);
    }
  }
  EXPECT_FALSE(is_valid_utf8(ascii + "\xE2\x82"));  // truncated at the very end
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(utf8_lossy("ok \u00E9"), "ok \u00E9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\uFFFD" "x");        // truncated three-byte sequence: one mark
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogates are invalid byte by byte
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
}

TEST(PlainDecimal, ShortestTextWithoutExponent) {
  EXPECT_EQ(plain_decimal(2), "2");
  EXPECT_EQ(plain_decimal(1.5), "1.5");
  EXPECT_EQ(plain_decimal(0.75), "0.75");
  EXPECT_EQ(plain_decimal(0.1), "0.1");
  EXPECT_EQ(plain_decimal(1e-7), "0.0000001");
  EXPECT_EQ(plain_decimal(1.5e16), "15000000000000000");
  EXPECT_FALSE(plain_decimal(std::numeric_limits<double>::max()).empty());
}

TEST(AsciiIequals, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("host", "hos"));
  EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é: only ASCII folds
}

TEST(PercentDecode, DecodesTwoHexDigitsAndLeavesEverythingElse) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"a%20b", "a b", "a b"},
      {"%2fx%2F", "/x/", "/x/"},
      {"a+b", "a+b", "a b"},          // "+" is a space in a query only
      {"%2B", "+", "+"},
      {"%", "%", "%"},                 // too short to be an escape
      {"%4", "%4", "%4"},
      {"%41", "A", "A"},               // an escape that ends the text
      {"%zz%4g", "%zz%4g", "%zz%4g"},  // not hex digits
      {"a%00.html", std::string("a\0.html", 7), std::string("a\0.html", 7)},
      {"%C3%A9", "\u00E9", "\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in), c.path);
    EXPECT_EQ(percent_decode_query(c.in), c.query);
  }
}

TEST(DecodeUtf8Char, GivesTheFirstCharacterOrNone) {
  auto e = decode_utf8_char("\u00E9x");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code_point, U'\u00E9');
  EXPECT_EQ(e->length, 2u);
  auto emoji = decode_utf8_char("\U0001F600");
  ASSERT_TRUE(emoji.has_value());
  EXPECT_EQ(emoji->code_point, U'\U0001F600');
  EXPECT_EQ(emoji->length, 4u);
  EXPECT_FALSE(decode_utf8_char("").has_value());
  EXPECT_FALSE(decode_utf8_char("\xED\xA0\x80").has_value());  // a surrogate
  EXPECT_FALSE(decode_utf8_char("\xC0\xAF").has_value());      // an overlong form
}

}  // namespace
}  // namespace kivo
