/*
 * Checks how debug records are read from JSON: log entries, node trees and lists of node matches.
 * Literals are parsed into JSON values, handed to a reader, and the result is compared with an
 * expected record or with the exact error text. A log entry or node tree either reads whole or
 * yields one error, while a match list drops the elements it can't read and logs a warning for
 * each. The last tests cover the key lookup for node fields and the parser's nesting limit.
 */
#include "service/debug/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

// Dereferences the parse result unchecked, so the text must be well-formed JSON. Input that is
// meant to fail parsing has to go to json::parse directly.
json::Value parse(const std::string& text) { return *json::parse(text); }

TEST(DebugRecords, LogEntryReadsBothFormsAndNamesItsErrors) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  // The array form needs exactly five elements in field order, while the object form tolerates
  // extra keys such as "extra". Integers are matched by type, not just value, so 2.0 is refused
  // for seq. When both seq and level are absent, the error names seq.
  const Case cases[] = {
      {R"({"seq":1,"level":"info","target":"app","message":"m","timestampMs":2,"extra":[1]})", nullptr},
      {R"([1,"info","app","m",2])", nullptr},
      {R"([1,"info","app","m"])", "invalid length 4, expected struct LogEntry with 5 elements"},
      {R"([1,"info","app","m",2,3])", "invalid length 6, expected fewer elements in array"},
      {R"({"seq":1.5,"level":"i","target":"t","message":"m","timestampMs":2})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":2.0,"level":"i","target":"t","message":"m","timestampMs":2})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"seq":-1,"level":"i","target":"t","message":"m","timestampMs":2})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"seq":1,"level":"i","target":"t","message":"m"})", "missing field `timestampMs`"},
      {R"({"target":"t","message":"m","timestampMs":2})", "missing field `seq`"},
      {R"({"seq":1,"level":null,"target":"t","message":"m","timestampMs":2})", "invalid type: null, expected a string"},
      {R"({"seq":1,"level":true,"target":"t","message":"m","timestampMs":2})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"seq":"7","level":"i","target":"t","message":"m","timestampMs":2})",
       "invalid type: string \"7\", expected u64"},
      {R"("entry")", "invalid type: string \"entry\", expected struct LogEntry"},
      {R"({"seq":{},"level":"i","target":"t","message":"m","timestampMs":2})", "invalid type: map, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = deserialize_log_entry(parse(c.json));
    if (c.error) {
      // Stops the test before error() is read from a result that holds a value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().full(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().full();
      // One expected value serves both readable cases, since the object and the array spell the
      // same entry.
      EXPECT_EQ(*r, (LogEntry{1, "info", "app", "m", 2}));
    }
  }
}

TEST(DebugRecords, NodeSummaryReadsItsTreeAndDetails) {
  // The id is the largest u32. The root gives "effective" as an object and the child gives it as
  // an array, so both forms are covered inside one tree. The "unknown" key is skipped, and a null
  // "content" reads as absent.
  auto node = deserialize_node_summary(parse(R"({
    "id":4294967295,"type":"stage","label":"","visible":true,"unknown":1,"content":null,
    "effective":{"visible":false,"opacity":1,"interactive":true},
    "size":[320.5,48],"hiddenBy":3,"path":"/stage",
    "children":[{"id":2,"type":"text","label":"T","visible":false,"children":[],"effective":[true,0.5,true]}]})"));
  ASSERT_TRUE(node.has_value()) << node.error().full();
  EXPECT_EQ(node->id, 4294967295u);
  EXPECT_FALSE(node->details.content.has_value());
  // The integer 1 in the JSON is accepted for the float opacity and becomes 1.0f.
  EXPECT_EQ(node->details.effective, (NodeEffective{false, 1.0f, true}));
  EXPECT_EQ(node->details.size, (NodeSize{320.5f, 48.0f}));
  EXPECT_EQ(node->details.hidden_by, 3u);
  EXPECT_EQ(node->details.path, "/stage");
  // Must be fatal, because the next line indexes children[0].
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_EQ(node->children[0].details.effective, (NodeEffective{true, 0.5f, true}));
}

TEST(DebugRecords, NodeErrorsFailTheWholeTree) {
  struct Case {
    const char* json;
    const char* error;
  };
  // An error in a child surfaces unchanged at the root: the second child lacks a label, and the
  // message is just the missing field, with no path to the node. Optional details may be left out,
  // but a malformed one still fails the tree. A node itself must be an object, unlike its "size"
  // and "effective". The id 4294967296 is one past the u32 range.
  const Case cases[] = {
      {R"({"id":4294967296,"type":"t","label":"","visible":true,"children":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[],"effective":{"visible":true}})",
       "missing field `opacity`"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[
          {"id":2,"type":"t","label":"","visible":true,"children":[]},
          {"id":3,"type":"t","visible":true,"children":[]}]})",
       "missing field `label`"},
      {R"({"id":1,"type":"t","label":"","visible":true})", "missing field `children`"},
      {R"([1,"t","",true,[]])", "invalid type: sequence, expected struct NodeSummary"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[],"size":[1]})",
       "invalid length 1, expected struct NodeSize with 2 elements"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[],"effective":[true,1,true,4]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[],"stageBounds":"r"})",
       "invalid type: string \"r\", expected struct NodeBounds"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[],"paintIndex":2.0})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"id":1,"type":"t","label":"","visible":true,"children":[],"size":{"width":"w","height":1}})",
       "invalid type: string \"w\", expected f32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = deserialize_node_summary(parse(c.json));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full(), c.error);
  }
  // A leaf still has to carry "children" as an empty array; leaving the key out is an error, as a
  // case above shows.
  auto leaf = deserialize_node_summary(parse(R"({"id":1,"type":"t","label":"","visible":true,"children":[]})"));
  ASSERT_TRUE(leaf.has_value());
  EXPECT_TRUE(leaf->children.empty());
}

TEST(DebugRecords, MatchesSkipUnreadableElementsWithAWarning) {
  // The string under "children" would fail a node summary, but a match doesn't read that key. The
  // bad element 7 sits in the middle to show that reading goes on after it.
  auto nodes = parse(R"([{"id":1,"type":"a","label":"","visible":true,"children":"ignored"},7,
                         {"id":3,"type":"c","label":"x","visible":false,"hittable":true}])");
  testing::internal::CaptureStderr();
  auto matches = read_node_matches(nodes);
  // Ends the capture before any fatal assertion can leave the test early.
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].id, 1u);
  EXPECT_EQ(matches[1].id, 3u);
  EXPECT_EQ(matches[1].details.hittable, true);
  // Comparing the whole output also proves that the two readable elements log nothing.
  EXPECT_EQ(err, "warn: dropping unreadable node match: invalid type: integer `7`, expected struct NodeMatch\n");
}

TEST(DebugRecords, KeysMapToFieldsInDeclarationOrder) {
  EXPECT_EQ(node_details_field_from_str("content"), NodeDetailsField::content);
  EXPECT_EQ(node_details_field_from_str("path"), NodeDetailsField::path);
  EXPECT_EQ(node_details_field_from_str("stageBounds"), NodeDetailsField::stage_bounds);
  // Lookup is case-sensitive, and an unmatched key maps to ignore instead of failing.
  EXPECT_EQ(node_details_field_from_str("Path"), NodeDetailsField::ignore);
  EXPECT_EQ(node_details_field_from_bytes({'p', 'a', 't', 'h'}), NodeDetailsField::path);
  EXPECT_EQ(node_effective_field_from_str("opacity"), NodeEffectiveField::opacity);
  EXPECT_EQ(node_effective_field_from_str("x"), NodeEffectiveField::ignore);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The host reads engine messages with the project's parser, whose nesting
// limit makes a document 129 levels deep malformed.
TEST(DebugRecords, DeeplyNestedMessagesAreMalformed) {
  // Both strings have balanced brackets, so depth is the only thing that separates the accepted
  // one from the refused one.
  EXPECT_TRUE(json::parse(std::string(100, '[') + std::string(100, ']')).has_value());
  EXPECT_FALSE(json::parse(std::string(129, '[') + std::string(129, ']')).has_value());
}

}  // namespace
}  // namespace kivo
