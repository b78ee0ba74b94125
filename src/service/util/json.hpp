#pragma once

// The project's JSON: nlohmann's ordered DOM in memory, a strict streaming reader
// for typed records (exact error texts with line and column), and the writers
// whose number forms and key order the project's files need.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "service/util/error.hpp"

namespace kivo::json {

using Value = nlohmann::ordered_json;

// Parse `text` as exactly one JSON document (white space around it allowed).
// A key given twice keeps its first place and takes the later value.
Result<Value> parse(std::string_view text);
// The same, refusing a document of more than `max_values` values ("too many
// values" at the value that goes over): what a document may cost in memory is
// then bounded by the limit, not by how densely the text packs small values.
Result<Value> parse(std::string_view text, std::size_t max_values);

// How deep arrays and objects may nest in what the readers take, unless told
// otherwise: 128 levels are read, the 129th is refused.
inline constexpr std::size_t k_default_max_depth = 128;

// How parse reads a message from a peer.
struct ParseOptions {
  std::size_t max_values = static_cast<std::size_t>(-1);
  std::size_t max_depth = k_default_max_depth;
  // Keep each integer that the DOM's 64-bit forms would change (one beyond 64
  // bits, or "-0") as the text it came in: see number_text.
  bool keep_number_text = false;
};
Result<Value> parse(std::string_view text, const ParseOptions& options);

// A JSON number kept as its text, where reading it into a 64-bit integer or a
// double would change what it says ("18446744073709552000" would become
// 1.8446744073709552e19, "-0" would become -0.0). It is held as a binary value
// of its own subtype, so that nothing takes it for one of the DOM's numbers by
// mistake; the writers write the text unchanged. `text` must be a JSON number.
Value number_text(std::string_view text);
// The text of a number kept by number_text; nullopt for every other value.
std::optional<std::string_view> number_text_of(const Value& v);
// Any JSON number as a double, a kept number text included; nullopt for other values.
std::optional<double> number_value(const Value& v);

// Write `value` as pretty JSON: two spaces per level, "{}" / "[]" for empty
// containers, shortest round-trip floats ("2.0", "1e-7", "1.5e16") and one
// line feed after the last line.
std::string to_pretty(const Value& value);
// Write `value` on one line without spaces.
std::string to_compact(const Value& value);
// Append the compact form of `value` / the JSON string of `text` to `out`, for
// messages put together from pieces without building a tree for them.
void append_compact(std::string& out, const Value& value);
void append_string(std::string& out, std::string_view text);
// Write the double `v` the way the writers do (for messages and tests); the writers
// put null where this gives "NaN", "inf" or "-inf".
std::string format_double(double v);

// How a type error names the value `v` that was found: "null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"a\"", "sequence" or "map".
std::string describe_found(const Value& v);

// Compare structurally as the merge rules do: an integer never equals a fractional
// number (2 differs from 2.0), and member order does not matter.
bool same_value(const Value& a, const Value& b);

// Merge rules for files the user also edits. Both require `object` to be an object.
// Set `key`: an existing key keeps its place, a new one is appended.
void set_member(Value& object, std::string_view key, Value value);
// Remove `key`; the object's last member moves into the freed place.
// Return whether the key was present.
bool remove_member(Value& object, std::string_view key);

// Strict streaming reader over one JSON text, for typed records. Every error
// message ends in " at line L column C" (1-based line; column of the last
// character read, 0 before the first), as the project's messages show them.
//
// Typical record reader:
//   Reader r(text);
//   Fields seen;
//   auto st = r.read_object("struct Foo", [&](std::string_view key) -> Status {
//     if (key == "name") { if (auto d = seen.mark(r, "name"); !d) return d; ... r.read_string() ... }
//     return r.skip_value();
//   });
//   if (st) st = seen.require(r, {"name"});
//   if (st) st = r.finish();
class Reader {
 public:
  explicit Reader(std::string_view text);

  // Read an object; `on_member` is called with each key and must consume its
  // value (a read_* call or skip_value). `expected` names the record in a type
  // error ("struct VersionsJson", "a map").
  Status read_object(std::string_view expected, const std::function<Status(std::string_view key)>& on_member);
  // Read an array; `on_element` must consume one value per call.
  Status read_array(std::string_view expected, const std::function<Status()>& on_element);
  // The same, naming the value "a sequence" in a type error.
  Status read_array(const std::function<Status()>& on_element) { return read_array("a sequence", on_element); }

  Result<std::string> read_string();
  Result<bool> read_bool();
  // Integers: a JSON number without fraction or exponent in the type's range.
  Result<std::uint64_t> read_u64();
  Result<std::uint32_t> read_u32();
  Result<std::uint16_t> read_u16();
  Result<std::uint8_t> read_u8();
  Result<std::int64_t> read_i64();
  // Any JSON number as a double.
  Result<double> read_f64();
  // Read a string naming one of `names` and return its index; another string is
  // "unknown variant", a value that is no string "expected value".
  Result<std::size_t> read_variant(std::initializer_list<std::string_view> names);
  // Read any value into the DOM.
  Result<Value> read_value();
  // Skip one value, checking its syntax only (numbers are not range-checked).
  // Skipping takes no stack of its own per level, so a reader allowed any
  // depth (limit_depth) skips nesting of any depth.
  Status skip_value();

  // Consume a `null` if one is next; true when it did. Syntax errors are reported.
  Result<bool> take_null();
  // Optional forms: null reads as absent.
  Result<std::optional<std::string>> read_optional_string();
  Result<std::optional<bool>> read_optional_bool();

  // Check that only white space remains ("trailing characters" otherwise).
  Status finish();

  // An error whose text is `message` followed by the current position.
  Error error_here(std::string_view message) const;

  // How many bytes of the text were read so far.
  std::size_t offset() const { return m_pos; }
  // Let read_value build at most `n` values from here on.
  void limit_values(std::size_t n) { m_values_left = n; }
  // Let arrays and objects nest at most `levels` deep from here on.
  void limit_depth(std::size_t levels) { m_depth_left = levels; }
  // Let read_value keep integers the DOM would change as their text (number_text).
  void keep_number_text(bool keep) { m_keep_number_text = keep; }

 private:
  friend struct ReaderAccess;
  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_depth_left = k_default_max_depth;
  std::size_t m_values_left = static_cast<std::size_t>(-1);
  bool m_keep_number_text = false;
  // read_object has read a key; the colon before its value is still to be read.
  bool m_colon_pending = false;
};

// Tracks which known keys of one object were seen.
class Fields {
 public:
  // Record `key` as seen; "duplicate field `key`" when it was already.
  Status mark(const Reader& reader, std::string_view key);
  bool seen(std::string_view key) const;
  // "missing field `key`" for the first of `keys` not seen, in the given order.
  Status require(const Reader& reader, std::initializer_list<std::string_view> keys) const;

 private:
  std::vector<std::string> m_seen;
};

// Read a whole document with `read_root` (which reads the top-level value),
// then require the end of the text.
Status read_document(std::string_view text, const std::function<Status(Reader&)>& read_root);

// Read a string into `out`.
Status read_string_into(Reader& r, std::string& out);

// Read an object of records into `out` with `read_one(r, value)`; a later
// repeat of a key replaces the earlier value.
template <class T, class ReadOne>
Status read_map(Reader& r, std::map<std::string, T, std::less<>>& out, ReadOne read_one);

// ---- inline implementations ----

template <class T, class ReadOne>
Status read_map(Reader& r, std::map<std::string, T, std::less<>>& out, ReadOne read_one) {
  out.clear();
  return r.read_object("a map", [&](std::string_view key) -> Status {
    std::string name(key);
    T value;
    auto st = read_one(r, value);
    if (!st) return st;
    out.insert_or_assign(std::move(name), std::move(value));
    return {};
  });
}

}  // namespace kivo::json
