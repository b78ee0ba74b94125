/*
 * Pins down the JSON layer from text to values and back: the exact trees, error messages and byte
 * positions that reading gives, and the exact bytes that writing gives. Text goes in by two roads,
 * parse, which builds a whole Value, and Reader, which a caller drives value by value through
 * callbacks; one table runs both on the same input and demands the same outcome. Errors are
 * compared as complete strings, so a changed word or column shows up here. The rest covers the
 * compact and pretty writers, comparison of values, and edits that set or remove an object's
 * members.
 */
#include "service/util/json.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kivo::json {
namespace {

// Joins the keys in iteration order, so one string comparison checks both which keys are there and
// how they are ordered. Use one-letter keys: with longer ones, different key lists could give the
// same string.
std::string keys_of(const Value& object) {
  std::string out;
  for (const auto& [key, value] : object.items()) out += key;
  return out;
}

TEST(JsonParse, ReportsSyntaxErrorsWithPosition) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\n  x", "expected value at line 2 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":1}\n{}", "trailing characters at line 2 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    // Stops here on an unexpected success, since the next line reads the error, which exists only
    // on failure.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().full(), c.message);
  }
}

// The spelling decides the kind of a number: a fraction or an exponent makes it floating point, as
// does an integer too large for 64 bits. -0 becomes floating point too, because an integer would
// lose its sign. Underflow is no error: 1e-400 reads as 0.0, whereas 1e400 is refused as out of
// range.
TEST(JsonParse, KeepsNumberKindsAndDecodesStrings) {
  auto v = parse(" {\"u\": 2, \"f\": 2.0, \"i\": -2, \"e\": 1e2, \"big\": 18446744073709551616, "
                 "\"negzero\": -0, \"min\": -9223372036854775808, \"tiny\": 1e-400, "
                 "\"s\": \"a\\u00e9\\ud83d\\ude00\\/\\n\"} \n");
  ASSERT_TRUE(v.has_value()) << v.error().full();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  // is_number_integer is also true for unsigned values, so the second check is what shows that -2
  // is held as a signed one.
  EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["negzero"].is_number_float());
  // The lowest signed value is an edge of its own: its magnitude, 9223372036854775808, does not
  // fit a positive signed 64-bit integer, so negating after a signed read would overflow.
  EXPECT_EQ((*v)["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*v)["tiny"].get<double>(), 0.0);
  EXPECT_EQ((*v)["s"].get<std::string>(), "a\xc3\xa9\xf0\x9f\x98\x80/\n");
  // same_value is stricter than the library's ==, which holds 2 and 2.0 equal. It still ignores
  // whether an integer is stored signed or unsigned, and the order of an object's keys, as the
  // next checks show.
  EXPECT_FALSE(same_value((*v)["u"], (*v)["f"])) << "an integer and a fractional number differ";
  EXPECT_TRUE(same_value((*v)["u"], Value(std::int64_t{2})));
  EXPECT_TRUE(same_value(parse(R"({"a": [1, 2.5], "b": {}})").value(), parse(R"({"b": {}, "a": [1, 2.5]})").value()));
  EXPECT_FALSE(same_value(parse("[1, 2]").value(), parse("[1, 2.0]").value()));
  // Writing normalizes the spelling but keeps the kind: 1e2 comes back as 100.0, whose ".0" makes
  // it read as floating point again. Decoded characters are written as plain UTF-8, and the slash
  // loses its escape.
  EXPECT_EQ(to_compact(*v),
            "{\"u\":2,\"f\":2.0,\"i\":-2,\"e\":100.0,\"big\":1.8446744073709552e19,\"negzero\":-0.0,"
            "\"min\":-9223372036854775808,\"tiny\":0.0,\"s\":\"a\xc3\xa9\xf0\x9f\x98\x80/\\n\"}");
}

// Nested `depth` levels: arrays inside an object.
std::string nested(std::size_t depth) {
  // The object counts as one level, so depth - 1 arrays follow: nested(3) is {"a":[[]]}. Pass at
  // least 2, since 1 leaves the key without a value and 0 wraps the unsigned subtraction.
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(JsonParse, ReadsNestingUpToItsLimitAndSkipsAnyDepthWhenAllowed) {
  struct Case {
    std::size_t depth;
    bool read;
  };
  // The default limit is 128 levels, inclusive; the three depths sit just below it, on it and just
  // past it.
  for (auto c : {Case{127, true}, Case{128, true}, Case{129, false}}) {
    auto v = parse(nested(c.depth));
    EXPECT_EQ(v.has_value(), c.read) << c.depth;
    if (!c.read) {
      // rfind with start 0 can match only at the beginning, so this is a prefix test that leaves
      // the column open.
      EXPECT_EQ(v.error().full().rfind("recursion limit exceeded at line 1 column ", 0), 0u);
    }
  }
  auto deeper = parse(nested(300), ParseOptions{.max_depth = 300});
  EXPECT_TRUE(deeper.has_value());
  // Skipping keeps the limit it is given, and with none passes over any depth.
  for (std::size_t depth : {129u, 100000u}) {
    // The outer object adds a level of its own, but 129 nested levels already pass the default
    // limit without it. The member "after" stands behind the deep value so that the unbounded
    // reader can show it stopped at the right byte.
    std::string text = "{\"deep\":" + nested(depth) + ",\"after\":7}";
    Reader bounded(text);
    EXPECT_FALSE(bounded.read_object("a map", [&](std::string_view) { return bounded.skip_value(); }).has_value());
    Reader unbounded(text);
    // Converting -1 gives the largest std::size_t, which no real text can reach in depth. With
    // 100000 levels to pass, a skip that used stack for each one would risk overflowing it.
    unbounded.limit_depth(static_cast<std::size_t>(-1));
    std::optional<std::uint64_t> after;
    auto st = unbounded.read_object("a map", [&](std::string_view key) -> Status {
      if (key != "after") return unbounded.skip_value();
      auto n = unbounded.read_u64();
      if (!n) return std::unexpected(n.error());
      after = *n;
      return {};
    });
    ASSERT_TRUE(st.has_value()) << depth << ": " << st.error().full();
    // An empty optional does not equal 7, so this also fails if the key was never delivered, for
    // example because the skip ran past it.
    EXPECT_EQ(after, 7u) << depth;
    EXPECT_TRUE(unbounded.finish().has_value());
  }
  // Syntax errors inside skipped containers are still found.
  for (const char* broken : {"[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "[{\"a\":[1}]", "[[[", "{\"a\":{\"b\":"}) {
    // In [{"a":[1}] the brackets balance in number but not in kind, so a skip that merely counted
    // depth would miss it. The last two texts end while containers are still open.
    Reader r(broken);
    EXPECT_FALSE(r.skip_value().has_value()) << broken;
  }
}

// The text is kept just for integers that neither 64-bit form can hold, and for -0.
// 18446744073709551615 is 2^64 - 1 and still fits unsigned, so it stays an ordinary number.
// Anything with a fraction or exponent is converted even with the option on, which is why 1.50 is
// written as 1.5.
TEST(JsonParse, KeepsTheTextOfIntegersNoSixtyFourBitFormHoldsWhenAsked) {
  struct Case {
    std::string sent;
    const char* written;  // by the compact writer (nullptr: as sent)
    bool kept;
  };
  const Case cases[] = {
      {"18446744073709552000", "18446744073709552000", true},  // 2^64 as a JavaScript engine writes it
      {"123456789012345678901234567890", "123456789012345678901234567890", true},
      {"-0", "-0", true},
      {"-9223372036854775809", "-9223372036854775809", true},
      {"1" + std::string(400, '0'),
       nullptr, true},  // beyond the double range: no range error, since nothing converts it
      {"18446744073709551615", "18446744073709551615", false},
      {"-9223372036854775808", "-9223372036854775808", false},
      {"1E2", "100.0", false},
      {"1.50", "1.5", false},
      {"-0.0", "-0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto v = parse("[" + c.sent + "]", ParseOptions{.keep_number_text = true});
    ASSERT_TRUE(v.has_value()) << v.error().full();
    const Value& n = (*v)[0];
    EXPECT_EQ(number_text_of(n).has_value(), c.kept);
    // The 401-digit case has no written form in the table, so its output is compared with what was
    // sent.
    EXPECT_EQ(to_compact(*v), "[" + (c.written ? std::string(c.written) : c.sent) + "]");
    EXPECT_TRUE(number_value(n).has_value());
  }
  auto v = parse(R"({"big":18446744073709552000,"negzero":-0})", ParseOptions{.keep_number_text = true}).value();
  EXPECT_EQ(to_pretty(v), "{\n  \"big\": 18446744073709552000,\n  \"negzero\": -0\n}\n");
  EXPECT_EQ(describe_found(v["big"]), "integer `18446744073709552000`");
  // Conversion still rounds to the nearest double. Neighbouring doubles just above 2^64 are 4096
  // apart, so 18446744073709552000, which is 384 above it, becomes 2^64 exactly.
  EXPECT_EQ(number_value(v["big"]), 18446744073709551616.0);
  // Checks the sign bit, since -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(*number_value(v["negzero"])));
  // Neither an ordinary binary value nor a string of digits may pass for a number whose text was
  // kept.
  EXPECT_FALSE(number_text_of(Value::binary({1, 2})).has_value());
  EXPECT_FALSE(number_value(Value("7")).has_value());
  // Without the option nothing changes.
  EXPECT_TRUE(parse("18446744073709552000").value().is_number_float());
}

TEST(JsonParse, RepeatedKeyKeepsFirstPlaceWithLaterValue) {
  auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(keys_of(*v), "ab");
  EXPECT_EQ((*v)["a"], 3);
  // The same in a large object, for keys repeated among the first members and past them.
  std::string text = "{";
  // Forty members, k0 to k39, come before the repeats of k3 and k30. The two repeats add nothing
  // to the size, so with "last" the object has 41 members.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"again","k30":"again","last":true})";
  auto big = parse(text);
  ASSERT_TRUE(big.has_value());
  ASSERT_EQ(big->size(), 41u);
  EXPECT_EQ((*big)["k3"], "again");
  EXPECT_EQ((*big)["k30"], "again");
  EXPECT_EQ((*big)["k39"], 39);
  auto it = big->begin();
  // k30 was the 31st key, so 30 steps from the start must still reach it. Had the repeat been
  // erased and appended, k31 would stand here.
  std::advance(it, 30);
  EXPECT_EQ(it.key(), "k30");  // kept its place
  EXPECT_EQ(std::prev(big->end()).key(), "last");
}

// The same tree down to each number's kind and each object's key order.
bool same_tree(const Value& a, const Value& b) {
  // type() separates unsigned, signed and floating-point numbers, so this catches differences that
  // the library's == would let through.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Walks both objects in step, so the same keys in another order count as a difference. Testing
    // i alone against its end is enough because the sizes were found equal above.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same_tree(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_tree(a[i], b[i])) return false;
    }
    return true;
  }
  // 0.0 and -0.0 are equal under ==, so the sign is compared separately.
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

TEST(JsonParse, GivesWhatTheReaderGivesForEveryForm) {
  // parse takes a quicker road for common documents; whatever the text, it must
  // end where the streaming reader does: the same tree, or the same error.
  std::string wide = "{";
  // Seventy distinct keys and then k5 again, so a repeat is also met in an object with many
  // members.
  for (int i = 0; i < 70; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += R"("k5":"again"})";
  std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  std::string deep_bad = std::string(129, '[') + std::string(129, ']');
  // The table states no expected results: a case passes when both roads agree, even if both are
  // wrong in the same way. A change made to both therefore has to be caught by the tests that
  // spell out their results.
  const std::vector<std::pair<std::string, ParseOptions>> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_eval","arguments":{"code":"1+1"}}})", {}},
      {R"( {"a" : [1, -2, 3.5, -0.25, 1e3, 2E-2, true, false, null, "", {}, []] } )", {}},
      {R"({"a":1,"b":2,"a":{"c":3},"d":[],"a":"last"})", {}},
      {R"(["q\"b\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é", "\u0041"])", {}},
      {"\"\x7f\xc3\xa9\"", {}},
      {"\"\xc3\"", {}},
      {"\"\xed\xa0\x80\"", {}},
      {"\"a\x01\"", {}},
      {R"("\x")", {}},
      {R"("\ud800")", {}},
      {"18446744073709551615", {}},
      {"18446744073709551616", {}},
      {"-9223372036854775807", {}},
      {"-9223372036854775808", {}},
      {"-9223372036854775809", {}},
      {"9999999999999999999", {}},
      {"99999999999999999999", {}},
      {"-0", {}},
      {"-0.0", {}},
      {"1e400", {}},
      {"1e-400", {}},
      {"18446744073709551616", {.keep_number_text = true}},
      {"-0", {.keep_number_text = true}},
      {R"({"n":-9223372036854775809})", {.keep_number_text = true}},
      {"01", {}},
      {"1.", {}},
      {".5", {}},
      {"-", {}},
      {"1e", {}},
      {"+1", {}},
      {"[1,]", {}},
      {"[1 2]", {}},
      {R"({"a":1,})", {}},
      {R"({"a" 1})", {}},
      {R"({a:1})", {}},
      {"{\"a\":1}}", {}},
      {"[1] x", {}},
      {"nul", {}},
      {"tru", {}},
      {"", {}},
      {"   ", {}},
      {wide, {}},
      {deep_ok, {}},
      {deep_bad, {}},
      {deep_bad, {.max_depth = 200}},
      {"[[[1]]]", {.max_depth = 2}},
      {"[1,2,3]", {.max_values = 4}},
      {"[1,2,3]", {.max_values = 3}},
      {R"({"a":{"b":1}})", {.max_values = 2}},
  };
  for (const auto& [text, options] : cases) {
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    Reader reader(text);
    // The reader takes its settings one by one, before it reads. A new field in ParseOptions has
    // to be passed on here too, or the two sides would run under different rules.
    reader.limit_values(options.max_values);
    reader.limit_depth(options.max_depth);
    reader.keep_number_text(options.keep_number_text);
    auto expected = reader.read_value();
    if (expected) {
      // read_value stops at the end of the first value, while parse judges the whole text. Without
      // finish, {"a":1}} would look like a success on the reader's side.
      if (auto st = reader.finish(); !st) expected = std::unexpected(st.error());
    }
    auto got = parse(text, options);
    // The message is built only when the two outcomes differ, so exactly one side holds an error:
    // if got succeeded, it is the one in expected.
    ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? expected.error().full() : got.error().full());
    if (got) {
      EXPECT_TRUE(same_tree(*got, *expected)) << to_compact(*got) << " vs " << to_compact(*expected);
    } else {
      EXPECT_EQ(got.error().full(), expected.error().full());
    }
  }
}

// A record like the project's strict ones: two required keys, one map, unknown keys skipped.
struct Rec {
  std::string name;
  std::uint32_t count = 0;
  std::map<std::string, std::uint64_t> tags;
  // Stays empty both when the key is absent and when its value is null.
  std::optional<std::string> note;
};

// read_document runs the callback on a reader over the text. Inside it, read_object hands over one
// key at a time, the callback reads the matching value, and the first error returned ends the
// whole read and reaches the caller with its position.
Result<Rec> read_rec(std::string_view text) {
  Rec rec;
  auto st = read_document(text, [&](Reader& r) -> Status {
    Fields seen;
    auto body = r.read_object("struct Rec", [&](std::string_view key) -> Status {
      // Only the known keys are marked, so an unknown key may repeat without an error. The mark
      // comes before the value is read, so a duplicate is reported at the end of the repeated key:
      // column 18 for {"name":"a","name":"b"}.
      if (key == "name" || key == "count" || key == "tags" || key == "note") {
        if (auto d = seen.mark(r, key); !d) return d;
      }
      if (key == "name") {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        rec.name = *s;
      } else if (key == "count") {
        auto n = r.read_u32();
        if (!n) return std::unexpected(n.error());
        rec.count = *n;
      } else if (key == "tags") {
        return r.read_object("a map", [&](std::string_view tag) -> Status {
          auto n = r.read_u64();
          if (!n) return std::unexpected(n.error());
          // Keys within the map are not marked, so a repeated tag simply overwrites the earlier
          // one.
          rec.tags[std::string(tag)] = *n;
          return {};
        });
      } else if (key == "note") {
        auto s = r.read_optional_string();
        if (!s) return std::unexpected(s.error());
        rec.note = *s;
      } else {
        return r.skip_value();
      }
      return {};
    });
    if (!body) return body;
    // Can run only once the object has closed, since a required key may come last. The error thus
    // points at the closing brace, and the order of the list decides which name is reported: {}
    // lacks both and names `name`.
    return seen.require(r, {"name", "count"});
  });
  if (!st) return std::unexpected(st.error());
  return rec;
}

TEST(JsonReader, ReadsRecordStrictly) {
  // The skipped member holds 1e400, which parse refuses as out of range. It passes here because
  // skipping checks the syntax without converting the number.
  auto rec = read_rec(
      R"( {"extra": {"x": [1, {"y": null}, "s\u00e9\n", 2.5e3, 1e400, -0, [], {}]}, "count": 7, "name": "n", "tags": {"b": 1, "a": 2, "b": 3}, "note": null} )");
  ASSERT_TRUE(rec.has_value()) << rec.error().full();
  EXPECT_EQ(rec->name, "n");
  EXPECT_EQ(rec->count, 7u);
  EXPECT_EQ(rec->tags, (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 3}}));
  EXPECT_FALSE(rec->note.has_value());

  // 4294967295 is the largest value an unsigned 32-bit count can hold; the error table below tries
  // the next one.
  auto with_note = read_rec(R"({"name": "n", "count": 4294967295, "note": "x"})");
  ASSERT_TRUE(with_note.has_value()) << with_note.error().full();
  EXPECT_EQ(with_note->count, 4294967295u);
  EXPECT_EQ(with_note->note, "x");
}

TEST(JsonReader, ReportsRecordErrorsWithPosition) {
  // A wrong scalar is reported at its last byte, since it is read before it is judged: 2.0 fills
  // columns 21 to 23 and the error says 23. A wrong container is reported before its bracket is
  // taken, hence column 0 for []. Skipped members have wording of their own: the comma before a
  // closing brace gives "key must be a string" here, but "trailing comma" in parse.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","count":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 23"},
      {R"({"name":"a","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"count":"1\n"})", R"(invalid type: string "1\n", expected u32 at line 1 column 14)"},
      {R"({"count":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
      {R"({"note":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {R"({"name":"a","count":1,"tags":[]})", "invalid type: sequence, expected a map at line 1 column 29"},
      {R"({"name":"a","count":1,"tags":{"x":-5}})", "invalid value: integer `-5`, expected u64 at line 1 column 36"},
      {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
      {R"({"name":"a","count":1}{})", "trailing characters at line 1 column 23"},
      {R"({"extra":[1,}, "name":"a","count":1})", "expected value at line 1 column 13"},
      {R"({"extra":{"a":1,}})", "key must be a string at line 1 column 17"},
      {R"({"extra":{"a" 1}})", "expected `:` at line 1 column 15"},
      {R"({"extra":01})", "invalid number at line 1 column 11"},
      {R"({"extra":[[]})", "expected `,` or `]` at line 1 column 13"},
      {R"({"extra":"\q"})", "invalid escape at line 1 column 12"},
      {"{\"extra\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"[]", "invalid type: sequence, expected struct Rec at line 1 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rec = read_rec(c.text);
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error().full(), c.message);
  }
}

TEST(JsonReader, ReadsScalarsAndVariants) {
  struct Case {
    std::string text;
    // The order matters, because a match is returned as an index into this list. The error text
    // follows its length: one name stands alone, two are joined by "or", and three or more come
    // after "one of".
    std::initializer_list<std::string_view> names;
    std::string result;  // the index, or the error message
  } cases[] = {
      {R"("dark")", {"system", "light", "dark"}, "2"},
      {R"("Dark")", {"system", "light", "dark"},
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 6"},
      {R"("x")", {"zhCn", "enUs"}, "unknown variant `x`, expected `zhCn` or `enUs` at line 1 column 3"},
      {R"("x")", {"only"}, "unknown variant `x`, expected `only` at line 1 column 3"},
      {"5", {"a"}, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reader r(c.text);
    auto v = r.read_variant(c.names);
    EXPECT_EQ(v ? std::to_string(*v) : v.error().full(), c.result);
  }

  Reader r(R"([true, null, 18446744073709551615, -9223372036854775808, 1, 2.5, 255, 256])");
  int element = 0;
  auto st = r.read_array([&]() -> Status {
    // The case numbers follow the order of the elements in the text above, so a value inserted
    // there shifts all those behind it.
    switch (element++) {
      case 0: EXPECT_EQ(r.read_bool().value(), true); break;
      case 1: EXPECT_EQ(r.read_optional_bool().value(), std::nullopt); break;
      case 2: EXPECT_EQ(r.read_u64().value(), std::numeric_limits<std::uint64_t>::max()); break;
      case 3: EXPECT_EQ(r.read_i64().value(), std::numeric_limits<std::int64_t>::min()); break;
      // An integer is accepted where a floating-point number is asked for; the reverse is refused,
      // as 2.0 for a u32 shows.
      case 4: EXPECT_EQ(r.read_f64().value(), 1.0); break;
      case 5: EXPECT_EQ(r.read_f64().value(), 2.5); break;
      case 6: EXPECT_EQ(r.read_u8().value(), 255); break;
      default: {
        auto over = r.read_u8();
        if (over) return {};
        // 256 is one past the range of a u8. Returning the error makes read_array stop and pass it
        // on unchanged, with the column of the number's last digit.
        return std::unexpected(over.error());
      }
    }
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().full(), "invalid value: integer `256`, expected u8 at line 1 column 73");

  Reader seq("{}");
  auto not_seq = seq.read_array([] { return Status(); });
  ASSERT_FALSE(not_seq.has_value());
  EXPECT_EQ(not_seq.error().full(), "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(JsonReader, TakeNullConsumesOnlyNull) {
  Reader r(" null  5");
  EXPECT_TRUE(r.take_null().value());
  // A false answer must leave the 5 unread, or the next line would have nothing to read.
  EXPECT_FALSE(r.take_null().value());
  EXPECT_EQ(r.read_u16().value(), 5);
  EXPECT_TRUE(r.finish().has_value());

  // Text that starts like null but breaks off is an error, not a false answer.
  Reader bad("nul");
  auto t = bad.take_null();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().full(), "EOF while parsing a value at line 1 column 3");
}

TEST(JsonReader, SkipsMembersTheCallbackLeaves) {
  Reader r(R"({"a": [1, 2], "b": 3})");
  std::string keys;
  // The callback returns without touching the value, so read_object has to pass over [1, 2] itself
  // to find the key b.
  auto st = r.read_object("a map", [&](std::string_view key) -> Status {
    keys += key;
    return {};
  });
  EXPECT_TRUE(st.has_value()) << st.error().full();
  EXPECT_EQ(keys, "ab");
}

// The text is the shortest that reads back as the same double, so 0.1 + 0.2 needs all its 17
// digits. Plain notation runs from 0.00001 up to 1e15; 1e-6 and 1e16 already take an exponent.
// Plain whole numbers get ".0", which keeps them floating point when read again.
TEST(JsonWriter, FormatsDoublesInShortestForm) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {2.0, "2.0"},
      {1.5, "1.5"},
      {0.25, "0.25"},
      {1e-7, "1e-7"},
      {1.5e16, "1.5e16"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.2345e-8, "1.2345e-8"},
      {123456789.125, "123456789.125"},
      {-0.5, "-0.5"},
      {1e21, "1e21"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1234.5e30, "-1.2345e33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_double(c.value), c.text);
    EXPECT_EQ(to_compact(Value(c.value)), c.text);
  }
  // JSON has no form for NaN or the infinities, so null is written in their place.
  EXPECT_EQ(to_compact(Value(std::nan(""))), "null");
  EXPECT_EQ(to_compact(Value(-std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, WritesPrettyLayout) {
  auto v = parse(R"({"a": [1, {"b": null}], "c": {}, "d": [], "e": "x", "f": -3, "g": true})");
  ASSERT_TRUE(v.has_value());
  // Empty containers stay on one line, and the pretty form ends with a newline that the compact
  // one lacks.
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\",\n"
            "  \"f\": -3,\n"
            "  \"g\": true\n"
            "}\n");
  EXPECT_EQ(to_pretty(Value::object()), "{}\n");
  EXPECT_EQ(to_compact(*v), R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x","f":-3,"g":true})");
}

TEST(JsonWriter, EscapesStrings) {
  Value s = std::string("q\"b\\\b\f\n\r\t\x01\x1f/\xc3\xa9\x7f");
  EXPECT_EQ(to_compact(s), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\xc3\xa9\x7f\"");
  EXPECT_EQ(to_pretty(s), to_compact(s) + "\n");
}

TEST(JsonMerge, SetKeepsPlaceAndRemoveMovesLastMember) {
  auto v = parse(R"({"a": 1, "b": 2, "c": 3, "d": 4})").value();
  set_member(v, "b", 20);
  set_member(v, "e", 5);
  EXPECT_EQ(keys_of(v), "abcde");
  EXPECT_EQ(v["b"], 20);

  // The last member moves into the gap: abcde without a becomes ebcd. Removing the last member
  // itself, as with d below, moves nothing. Code that relies on key order must allow for this
  // after a removal.
  EXPECT_TRUE(remove_member(v, "a"));
  EXPECT_EQ(keys_of(v), "ebcd");
  EXPECT_EQ(v["e"], 5);
  EXPECT_TRUE(remove_member(v, "d"));
  EXPECT_EQ(keys_of(v), "ebc");
  EXPECT_FALSE(remove_member(v, "zz"));
  EXPECT_EQ(keys_of(v), "ebc");
  EXPECT_TRUE(remove_member(v, "b"));
  EXPECT_EQ(keys_of(v), "ec");
  EXPECT_EQ(to_compact(v), R"({"e":5,"c":3})");

  auto four = parse(R"({"a": 1, "b": 2, "c": 3, "d": 4})").value();
  remove_member(four, "a");
  EXPECT_EQ(keys_of(four), "dbc");
}

}  // namespace
}  // namespace kivo::json
