/*
 * Turns JSON values from the engine into typed records, stopping at the first part that does not
 * fit and returning an error text in place of a half-filled record. Each record reader lists its
 * keys with small closures that write into a local record, and `read_record` drives that table
 * over an object or, where permitted, an array. Nodes take a second pass: keys outside the table
 * are set aside as pointers into the input and then read as optional details. Child nodes go
 * through the same path recursively, while search results are read one by one so that a bad
 * element costs only itself.
 */
#include "service/debug/records.hpp"

#include <cstdio>
#include <functional>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

namespace kivo {

namespace {

using json::Value;

Error type_error(const Value& v, std::string_view expected) {
  return Error("invalid type: " + json::describe_found(v) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return fail(type_error(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return fail(type_error(v, "a boolean"));
  return v.get<bool>();
}

// Two kinds of failure are kept apart: an integer outside 0..`max` is an "invalid value", anything
// that is not an integer an "invalid type". With `max` 4294967295, 4294967296 and -1 give the
// first, a string the second. `name` is only the wording after "expected".
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  auto invalid = [&] { return fail("invalid value: " + json::describe_found(v) + ", expected " + std::string(name)); };
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return invalid();
    return u;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is tested before the cast because -1 cast to 64 unsigned bits is
    // 18446744073709551615, which would pass the comparison when `max` is the u64 maximum.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return invalid();
    return static_cast<std::uint64_t>(i);
  }
  // An integer kept as written is one no 64-bit form holds.
  if (json::number_text_of(v)) return invalid();
  return fail(type_error(v, name));
}

Result<std::uint64_t> read_u64(const Value& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> read_u32(const Value& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return fail(std::move(r.error()));
  // The narrowing loses nothing, since `read_unsigned` has already refused values above the 32-bit
  // maximum.
  return static_cast<std::uint32_t>(*r);
}

Result<float> read_f32(const Value& v) {
  auto d = json::number_value(v);
  if (!d) return fail(type_error(v, "f32"));
  return static_cast<float>(*d);
}

// Store a successful read into `out`.
template <class T>
Status into(Result<T> r, T& out) {
  if (!r) return fail(std::move(r.error()));
  out = std::move(*r);
  return {};
}
// Chosen for optional targets: `T` comes from the result, so an `std::optional<T>` cannot match
// the plain overload. In both overloads a failed read leaves `out` as it was.
template <class T>
Status into(Result<T> r, std::optional<T>& out) {
  if (!r) return fail(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// One row of a record's table. `read` holds references to the record being filled, so a table must
// not outlive that record.
struct Field {
  std::string_view key;
  std::function<Status(const Value&)> read;
};

// Whether a record may also come as an array of its values in declaration order. `top_level` and
// `nested` accept the same arrays and differ only in the error text for too many elements.
enum class ArrayForm { none, top_level, nested };

using OtherKey = std::function<void(const std::string& key, const Value& value)>;

// Read a record with the fields `fields` (declaration order) from `v`.
Status read_record(const Value& v, std::string_view record, std::span<const Field> fields, ArrayForm form,
                   const OtherKey& other = {}) {
  const std::size_t n = fields.size();
  if (v.is_array() && form != ArrayForm::none) {
    const std::size_t len = v.size();
    // Elements are matched to fields by position and read before the length is judged, so a bad
    // element is reported ahead of a wrong length. Reordering a table therefore changes which
    // array element lands in which field.
    for (std::size_t i = 0; i < len && i < n; ++i) {
      if (auto st = fields[i].read(v[i]); !st) return st;
    }
    if (len < n) {
      return fail("invalid length " + std::to_string(len) + ", expected " + std::string(record) + " with " +
                  std::to_string(n) + " elements");
    }
    if (len > n) {
      // For three elements given to the two-field NodeSize, the nested form says "invalid length
      // 3, expected 2 elements in sequence"; the top-level form would end in "expected fewer
      // elements in array".
      std::string expected = form == ArrayForm::top_level ? std::string("fewer elements in array")
                                                          : std::to_string(n) + " elements in sequence";
      return fail("invalid length " + std::to_string(len) + ", expected " + expected);
    }
    return {};
  }
  if (!v.is_object()) return fail(type_error(v, record));
  std::vector<bool> seen(n, false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    std::size_t i = 0;
    while (i < n && fields[i].key != key) ++i;
    if (i == n) {
      // An unknown key is not an error: it goes to `other` when the caller passed one and is
      // dropped otherwise.
      if (other) other(key, it.value());
      continue;
    }
    seen[i] = true;
    if (auto st = fields[i].read(it.value()); !st) return st;
  }
  // Runs after the members present have been read, so a bad value is reported before a missing
  // field. Of several missing fields, the first in declaration order is named.
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
  }
  return {};
}

using SetAside = std::vector<std::pair<std::string, const Value*>>;

// The common part of NodeSummary and NodeMatch.
template <class Node>
Result<Node> read_node(const Value& v, std::string_view record, bool with_children) {
  Node node;
  std::vector<Field> fields = {
      {"id", [&](const Value& x) { return into(read_u32(x), node.id); }},
      {"type", [&](const Value& x) { return into(read_string(x), node.type); }},
      {"label", [&](const Value& x) { return into(read_string(x), node.label); }},
      {"visible", [&](const Value& x) { return into(read_bool(x), node.visible); }},
  };
  // The test is made at compile time because NodeMatch has no `children` member and the block
  // would not compile for it. For a NodeSummary the added row also makes "children" a required
  // key; a leaf must send an empty array.
  if constexpr (requires { node.children; }) {
    if (with_children) {
      fields.push_back({"children", [&](const Value& x) -> Status {
                          if (!x.is_array()) return fail(type_error(x, "a sequence"));
                          node.children.clear();
                          node.children.reserve(x.size());
                          for (const auto& child : x) {
                            // Recurses through `read_node` once per nesting level. One unreadable
                            // child fails its parent and so the whole tree.
                            auto c = deserialize_node_summary(child);
                            if (!c) return fail(std::move(c.error()));
                            node.children.push_back(std::move(*c));
                          }
                          return {};
                        }});
    }
  }
  SetAside aside;
  // The set-aside entries copy the key but only point at the value, so `v` must stay alive and
  // unchanged until the details are read below. Array input is refused here, because positions
  // could not name the optional keys.
  auto st = read_record(v, record, fields, ArrayForm::none,
                        [&](const std::string& key, const Value& value) { aside.emplace_back(key, &value); });
  if (!st) return fail(std::move(st.error()));
  // Details are read only once the required fields have succeeded, so an error in "id" wins over
  // one in "cursor" whatever their order in the object. In a NodeMatch, "children" also arrives
  // here and is ignored as an unknown key.
  auto details = deserialize_node_details(aside);
  if (!details) return fail(std::move(details.error()));
  node.details = std::move(*details);
  return node;
}

}  // namespace

Result<LogEntry> deserialize_log_entry(const Value& value) {
  LogEntry e;
  const Field fields[] = {
      {"seq", [&](const Value& x) { return into(read_u64(x), e.seq); }},
      {"level", [&](const Value& x) { return into(read_string(x), e.level); }},
      {"target", [&](const Value& x) { return into(read_string(x), e.target); }},
      {"message", [&](const Value& x) { return into(read_string(x), e.message); }},
      {"timestampMs", [&](const Value& x) { return into(read_u64(x), e.timestamp_ms); }},
  };
  // The array form follows the table above, as in [7, "info", "ui", "started", 1000] for seq,
  // level, target, message and timestampMs.
  if (auto st = read_record(value, "struct LogEntry", fields, ArrayForm::top_level); !st) return fail(st.error());
  return e;
}

Result<NodeEffective> deserialize_node_effective(const Value& value) {
  NodeEffective e;
  const Field fields[] = {
      {"visible", [&](const Value& x) { return into(read_bool(x), e.visible); }},
      {"opacity", [&](const Value& x) { return into(read_f32(x), e.opacity); }},
      {"interactive", [&](const Value& x) { return into(read_bool(x), e.interactive); }},
  };
  // An array such as [true, 0.5, false] is accepted too, giving visible, opacity and interactive
  // in that order.
  if (auto st = read_record(value, "struct NodeEffective", fields, ArrayForm::nested); !st) return fail(st.error());
  return e;
}

Result<NodeSize> deserialize_node_size(const Value& value) {
  NodeSize s;
  const Field fields[] = {
      {"width", [&](const Value& x) { return into(read_f32(x), s.width); }},
      {"height", [&](const Value& x) { return into(read_f32(x), s.height); }},
  };
  if (auto st = read_record(value, "struct NodeSize", fields, ArrayForm::nested); !st) return fail(st.error());
  return s;
}

Result<NodeBounds> deserialize_node_bounds(const Value& value) {
  NodeBounds b;
  const Field fields[] = {
      {"x", [&](const Value& x) { return into(read_f32(x), b.x); }},
      {"y", [&](const Value& x) { return into(read_f32(x), b.y); }},
      {"width", [&](const Value& x) { return into(read_f32(x), b.width); }},
      {"height", [&](const Value& x) { return into(read_f32(x), b.height); }},
  };
  if (auto st = read_record(value, "struct NodeBounds", fields, ArrayForm::nested); !st) return fail(st.error());
  return b;
}

// Null counts as absent for each known key, while a value of the wrong type fails the whole read.
// A field is reset before it is read, so if `entries` repeats a key the last one decides: "cursor"
// with a string and then with null ends up absent.
Result<NodeDetails> deserialize_node_details(const SetAside& entries) {
  NodeDetails d;
  for (const auto& [key, value] : entries) {
    auto field = node_details_field_from_str(key);
    if (field == NodeDetailsField::ignore) continue;
    const Value& x = *value;
    // Starts as success, which is what a null value leaves it at.
    Status st;
    switch (field) {
      case NodeDetailsField::content:
        d.content.reset();
        if (!x.is_null()) st = into(read_string(x), d.content);
        break;
      case NodeDetailsField::effective:
        d.effective.reset();
        if (!x.is_null()) st = into(deserialize_node_effective(x), d.effective);
        break;
      case NodeDetailsField::hittable:
        d.hittable.reset();
        if (!x.is_null()) st = into(read_bool(x), d.hittable);
        break;
      case NodeDetailsField::hidden_by:
        d.hidden_by.reset();
        if (!x.is_null()) st = into(read_u32(x), d.hidden_by);
        break;
      case NodeDetailsField::interactive_by:
        d.interactive_by.reset();
        if (!x.is_null()) st = into(read_u32(x), d.interactive_by);
        break;
      case NodeDetailsField::cursor:
        d.cursor.reset();
        if (!x.is_null()) st = into(read_string(x), d.cursor);
        break;
      case NodeDetailsField::size:
        d.size.reset();
        if (!x.is_null()) st = into(deserialize_node_size(x), d.size);
        break;
      case NodeDetailsField::stage_bounds:
        d.stage_bounds.reset();
        if (!x.is_null()) st = into(deserialize_node_bounds(x), d.stage_bounds);
        break;
      case NodeDetailsField::paint_index:
        d.paint_index.reset();
        if (!x.is_null()) st = into(read_u64(x), d.paint_index);
        break;
      case NodeDetailsField::parent_id:
        d.parent_id.reset();
        if (!x.is_null()) st = into(read_u32(x), d.parent_id);
        break;
      case NodeDetailsField::path:
        d.path.reset();
        if (!x.is_null()) st = into(read_string(x), d.path);
        break;
      case NodeDetailsField::ignore: break;
    }
    if (!st) return fail(std::move(st.error()));
  }
  return d;
}

Result<NodeSummary> deserialize_node_summary(const Value& value) {
  return read_node<NodeSummary>(value, "struct NodeSummary", true);
}

Result<NodeMatch> deserialize_node_match(const Value& value) {
  return read_node<NodeMatch>(value, "struct NodeMatch", false);
}

std::optional<NodeMatch> next_readable_node_match(const Value& nodes, std::size_t& index) {
  if (!nodes.is_array()) return std::nullopt;
  while (index < nodes.size()) {
    // `index` moves on before the outcome is known, so a bad element is never tried again and the
    // caller can resume with the same variable. For [good, bad, good] the first call leaves it at
    // 1, the second skips element 1, returns element 2 and leaves 3, and the third returns
    // nothing.
    auto m = deserialize_node_match(nodes[index++]);
    if (m) return std::move(*m);
    std::string line = "warn: dropping unreadable node match: " + m.error().full() + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
  }
  return std::nullopt;
}

std::vector<NodeMatch> read_node_matches(const Value& nodes) {
  std::vector<NodeMatch> out;
  std::size_t index = 0;
  while (auto m = next_readable_node_match(nodes, index)) out.push_back(std::move(*m));
  return out;
}

NodeDetailsField node_details_field_from_str(std::string_view key) {
  // The position in this list is cast directly to NodeDetailsField, so both must keep the same
  // order: "stageBounds" is at index 7, the value of `stage_bounds`. A new key needs its place in
  // both, before `ignore`.
  static constexpr std::string_view k_keys[] = {"content", "effective", "hittable",   "hiddenBy", "interactiveBy",
                                                "cursor",  "size",      "stageBounds", "paintIndex", "parentId",
                                                "path"};
  for (std::size_t i = 0; i < std::size(k_keys); ++i) {
    if (k_keys[i] == key) return static_cast<NodeDetailsField>(i);
  }
  return NodeDetailsField::ignore;
}

NodeDetailsField node_details_field_from_bytes(const std::vector<std::uint8_t>& key) {
  // The view borrows the bytes with an explicit length, so no terminator is needed. An empty
  // vector matches no key and yields `ignore`.
  return node_details_field_from_str(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Keys are compared exactly, case included, so "Visible" yields `ignore`.
NodeEffectiveField node_effective_field_from_str(std::string_view key) {
  if (key == "visible") return NodeEffectiveField::visible;
  if (key == "opacity") return NodeEffectiveField::opacity;
  if (key == "interactive") return NodeEffectiveField::interactive;
  return NodeEffectiveField::ignore;
}

}  // namespace kivo
