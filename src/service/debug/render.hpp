#pragma once

// Plain-text forms of what the engine reports: log times, node lines, node
// trees, search results and hit-test answers. Pure functions that never fail.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/debug/records.hpp"
#include "service/util/json.hpp"

namespace kivo {

// A borrowed view of one node, the input of format_node_line.
struct NodeLineView {
  std::string_view type;
  std::string_view label;
  const NodeDetails& details;
  std::uint32_t id = 0;
  bool visible = false;
};

// The UTC time of day "HH:MM:SS.mmm" of `milliseconds` since the epoch
// (floor division, so -1 is 23:59:59.999); the epoch's time when the instant
// is beyond any calendar date.
std::string format_log_timestamp(std::int64_t milliseconds);
// Append one line for `view` at `depth` (two spaces each) to `lines`.
void format_node_line(const NodeLineView& view, std::size_t depth, bool show_path, std::vector<std::string>& lines);
// Append a line for `node` and, depth first, for every node below it.
void render_node_tree(const NodeSummary& node, std::size_t depth, bool show_path, std::vector<std::string>& lines);
// Append one unindented line per match.
void render_node_matches(std::span<const NodeMatch> matches, bool show_path, std::vector<std::string>& lines);
// The lines of an "engine:hittest" reply, joined with "\n".
std::string format_hittest_text(const json::Value& reply);

// `lines` joined with "\n" (none after the last).
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace kivo
