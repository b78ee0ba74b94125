/*
 * Encodes short byte strings of each padding length and decodes them back, then checks that
 * malformed or non-canonical text is refused with an exact message.
 */
#include "service/util/base64.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\x00\xff\x10\x80", 4)}) {
    auto text = base64_encode(bytes);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // Symbols are reported by byte value. In "Zm9=" two bytes use 16 of 18 bits, so the last two
  // must be zero: '8' is 111100, but '9' is 111101.
  const std::pair<const char*, const char*> bad[] = {
      {"!!!!", "Invalid symbol 33, offset 0."},
      {"Zm8", "Invalid input length."},
      {"Zm8=Zm8=", "Invalid symbol 90, offset 4."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Z===", "Invalid padding."},
      {"Zm 8", "Invalid symbol 32, offset 2."},
  };
  for (auto [text, error] : bad) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().full(), error);
  }
}

}  // namespace
}  // namespace kivo
