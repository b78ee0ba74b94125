#pragma once

// The records a running engine sends over the debug bridge: log entries, node
// trees and node search results, read strictly from the engine's JSON with
// fixed error texts ("missing field `seq`", "invalid type: ..., expected u64").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/util/error.hpp"
#include "service/util/json.hpp"

namespace kivo {

// One entry of the engine's log.
struct LogEntry {
  std::uint64_t seq = 0;
  std::string level;
  std::string target;
  std::string message;
  std::uint64_t timestamp_ms = 0;  // "timestampMs"
  bool operator==(const LogEntry&) const = default;
};

// A node's state after its ancestors are taken into account.
struct NodeEffective {
  bool visible = false;
  float opacity = 0;
  bool interactive = false;
  bool operator==(const NodeEffective&) const = default;
};

struct NodeSize {
  float width = 0;
  float height = 0;
  bool operator==(const NodeSize&) const = default;
};

struct NodeBounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const NodeBounds&) const = default;
};

// The optional fields of a node; their keys stand beside "id" and "type".
struct NodeDetails {
  std::optional<std::string> content;
  std::optional<NodeEffective> effective;
  std::optional<bool> hittable;
  std::optional<std::uint32_t> hidden_by;       // "hiddenBy"
  std::optional<std::uint32_t> interactive_by;  // "interactiveBy"
  std::optional<std::string> cursor;
  std::optional<NodeSize> size;
  std::optional<NodeBounds> stage_bounds;  // "stageBounds"
  std::optional<std::uint64_t> paint_index;  // "paintIndex"
  std::optional<std::uint32_t> parent_id;    // "parentId"
  std::optional<std::string> path;
  bool operator==(const NodeDetails&) const = default;
};

// One node with its whole subtree.
struct NodeSummary {
  std::uint32_t id = 0;
  std::string type;
  std::string label;
  bool visible = false;
  std::vector<NodeSummary> children;
  NodeDetails details;
  bool operator==(const NodeSummary&) const = default;
};

// One node found by an "engine:find" request (no children).
struct NodeMatch {
  std::uint32_t id = 0;
  std::string type;
  std::string label;
  bool visible = false;
  NodeDetails details;
  bool operator==(const NodeMatch&) const = default;
};

// Read a log entry from its object or array form.
Result<LogEntry> deserialize_log_entry(const json::Value& value);
// Read a node and its subtree (object form only).
Result<NodeSummary> deserialize_node_summary(const json::Value& value);
// Read a search result (object form only; "children" is ignored).
Result<NodeMatch> deserialize_node_match(const json::Value& value);
// Read the optional node fields out of `entries`, the members a node reader
// set aside, in their order.
Result<NodeDetails> deserialize_node_details(const std::vector<std::pair<std::string, const json::Value*>>& entries);
Result<NodeEffective> deserialize_node_effective(const json::Value& value);
Result<NodeSize> deserialize_node_size(const json::Value& value);
Result<NodeBounds> deserialize_node_bounds(const json::Value& value);

// The next element of an "engine:find" reply's "nodes" array, from `index`
// on, that reads as a NodeMatch; elements that do not read are skipped with a
// "warn: dropping unreadable node match: ..." line on standard error. Absent
// when the elements are used up (or `nodes` is no array).
std::optional<NodeMatch> next_readable_node_match(const json::Value& nodes, std::size_t& index);
// Every readable match of `nodes`, in order.
std::vector<NodeMatch> read_node_matches(const json::Value& nodes);

// The NodeDetails fields in declaration order, and `ignore` for other keys.
enum class NodeDetailsField {
  content,
  effective,
  hittable,
  hidden_by,
  interactive_by,
  cursor,
  size,
  stage_bounds,
  paint_index,
  parent_id,
  path,
  ignore
};
NodeDetailsField node_details_field_from_str(std::string_view key);
NodeDetailsField node_details_field_from_bytes(const std::vector<std::uint8_t>& key);
enum class NodeEffectiveField { visible, opacity, interactive, ignore };
NodeEffectiveField node_effective_field_from_str(std::string_view key);

}  // namespace kivo
