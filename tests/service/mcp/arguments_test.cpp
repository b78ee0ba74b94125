/*
 * Checks how values are read out of the JSON arguments of a tool call. The typed readers take the
 * parsed arguments and a key and give an optional, so a missing key or a value of another JSON
 * type comes out as nullopt, not as an error. Two helpers fold absence into their answer instead:
 * is_true_argument gives plain false, and the include list falls back to a default.
 */
#include "service/mcp/arguments.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

json::Value args(const char* text) { return json::parse(text).value(); }

TEST(McpArguments, IntegerIsANonNegativeLiteralWithoutFractionOrExponent) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> expected;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more gives nullopt instead
  // of wrapping to 0. 5.0 and 5e0 equal five but are refused, as the written form decides.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"2.5", std::nullopt},
      {"5.0", std::nullopt},
      {"5e0", std::nullopt},
      {"\"7\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is spliced in unquoted, so the parser sees the exact literal: 5e0 becomes
    // {"n":5e0}.
    EXPECT_EQ(integer_argument(args((std::string(R"({"n":)") + c.value + "}").c_str()), "n"), c.expected);
  }
  EXPECT_EQ(integer_argument(args("{}"), "n"), std::nullopt);
  EXPECT_EQ(integer_argument(args("null"), "n"), std::nullopt);
  EXPECT_EQ(integer_argument(args("[1]"), "n"), std::nullopt);
}

TEST(McpArguments, PortKeepsTheLowSixteenBits) {
  // 70000 - 65536 = 4464. A port of 0 can thus come from a non-zero argument such as 65536, while
  // -1 is absent and does not wrap to 65535.
  EXPECT_EQ(port_argument(args(R"({"p":70000})"), "p"), 4464);
  EXPECT_EQ(port_argument(args(R"({"p":7000})"), "p"), 7000);
  EXPECT_EQ(port_argument(args(R"({"p":65536})"), "p"), 0);
  EXPECT_EQ(port_argument(args(R"({"p":"7000"})"), "p"), std::nullopt);
  EXPECT_EQ(port_argument(args(R"({"p":-1})"), "p"), std::nullopt);
}

TEST(McpArguments, WrongTypesCountAsAbsent) {
  json::Value a = args(R"({"s":"", "b":false, "n":1.5, "i":3, "t":"true", "o":{}})");
  EXPECT_EQ(string_argument(a, "s"), "");
  EXPECT_EQ(string_argument(a, "b"), std::nullopt);
  EXPECT_EQ(bool_argument(a, "b"), false);
  EXPECT_EQ(bool_argument(a, "t"), std::nullopt);
  EXPECT_EQ(number_argument(a, "n"), 1.5);
  // An integer literal widens to a double here, though integer_argument does not take 5.0 the
  // other way round.
  EXPECT_EQ(number_argument(a, "i"), 3.0);
  EXPECT_EQ(number_argument(a, "s"), std::nullopt);
  EXPECT_FALSE(is_true_argument(a, "t"));
  EXPECT_FALSE(is_true_argument(a, "b"));
  EXPECT_TRUE(is_true_argument(args(R"({"b":true})"), "b"));
}

TEST(McpArguments, IncludeListTakesStringElementsOrDefaultsToContentAndState) {
  using List = std::vector<std::string>;
  EXPECT_EQ(parse_include_argument(args("{}")), (List{"content", "state"}));
  EXPECT_EQ(parse_include_argument(args("null")), (List{"content", "state"}));
  EXPECT_EQ(parse_include_argument(args(R"({"include":"path"})")), (List{"content", "state"}));
  // An array without strings stays an empty list; the default is for an include that is missing or
  // no array.
  EXPECT_EQ(parse_include_argument(args(R"({"include":[]})")), List{});
  EXPECT_EQ(parse_include_argument(args(R"({"include":[1,null]})")), List{});
  auto mixed = parse_include_argument(args(R"({"include":["geometry",3,"path"]})"));
  EXPECT_EQ(mixed, (List{"geometry", "path"}));
  EXPECT_TRUE(include_list_contains_path(mixed));
  EXPECT_FALSE(include_list_contains_path({"Path", "paths"}));
}

}  // namespace
}  // namespace kivo
