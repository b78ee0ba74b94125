/*
 * Turns engine reports into text: a clock time for a log entry, one line per node, and a block for
 * a hit-test reply. The tree and match renderers wrap their records in a borrowed view and hand it
 * to one line formatter, which appends to the caller's vector. The hit-test text gathers its own
 * lines and joins them at the end. JSON members that are absent or of the wrong type are skipped
 * or read as zero, not reported as errors.
 */
#include "service/debug/render.hpp"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace kivo {

namespace {

// chrono's calendar reaches the years -262144 to 262143; beyond, the epoch stands in.
constexpr std::int64_t k_min_seconds = -8334632851200LL;  // -262144-01-01T00:00:00
constexpr std::int64_t k_max_seconds = 8210298412799LL;   // 262143-12-31T23:59:59

std::string two(std::int64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// A whole-number form of a size, rounded half to even.
std::string rounded(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
  return buf;
}

// The shortest decimal that reads back as `v`, never with an exponent.
std::string plain_decimal(double v) {
  // Without an exponent the smallest doubles need over 300 digits after the point; 512 bytes cover
  // every value, so the conversion cannot run out of room.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string json_string(std::string_view s) { return json::to_compact(json::Value(std::string(s))); }

// The first 40 Unicode scalar values of `s`, and "…" when there were more.
std::string cut_content(std::string_view s) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < 40) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, so whole characters are stepped over: 0xC3 means
    // two bytes, 0xE2 three. Input is taken to be UTF-8; a sequence cut short at the end moves `i`
    // past the size, which the check below treats as the end.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i += n;
    ++count;
  }
  // Exactly 40 characters come back unchanged; with 41 the last one gives way to the ellipsis.
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "\xE2\x80\xA6";
}

std::optional<std::uint64_t> identifier(const json::Value& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative number may be stored as signed, so it is accepted here too; -1, 2.5 and "7" all
  // give nothing.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> identifier_value(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

double coordinate(const json::Value& point, const char* key) {
  if (!point.is_object()) return 0;
  auto it = point.find(key);
  if (it == point.end()) return 0;
  return json::number_value(*it).value_or(0);
}

std::string point_text(const json::Value& point) {
  return plain_decimal(coordinate(point, "x")) + " " + plain_decimal(coordinate(point, "y"));
}

}  // namespace

std::string format_log_timestamp(std::int64_t milliseconds) {
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t millis = milliseconds % 1000;
  // Division truncates toward zero, so a negative remainder is moved up into 0 to 999 and a second
  // borrowed: -1 becomes second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  if (seconds < k_min_seconds || seconds > k_max_seconds) seconds = 0, millis = 0;
  std::int64_t of_day = seconds % 86400;
  // The remainder is negative for times before the epoch: second -1 becomes 86399, which prints as
  // 23:59:59.
  if (of_day < 0) of_day += 86400;
  std::string ms = std::to_string(millis);
  while (ms.size() < 3) ms = "0" + ms;
  return two(of_day / 3600) + ":" + two(of_day / 60 % 60) + ":" + two(of_day % 60) + "." + ms;
}

void format_node_line(const NodeLineView& view, std::size_t depth, bool show_path, std::vector<std::string>& lines) {
  std::string line(depth * 2, ' ');
  line += "#" + std::to_string(view.id) + " " + std::string(view.type);
  if (!view.label.empty()) line += " " + json_string(view.label);
  const NodeDetails& d = view.details;
  if (d.content) line += " content=" + json_string(cut_content(*d.content));
  if (d.size) line += " " + rounded(d.size->width) + "\xC3\x97" + rounded(d.size->height);
  if (show_path && d.path) line += " path=" + *d.path;
  // When the effective state is known it decides alone, and the node's own `visible` flag is
  // ignored; that flag is the fallback when it is absent.
  if (d.effective) {
    if (!d.effective->visible) {
      // The cause is named only when it is a different node; a node that hides itself, or an
      // unknown cause, gives the plain form.
      if (d.hidden_by && *d.hidden_by != view.id) {
        line += " (hidden by #" + std::to_string(*d.hidden_by) + ")";
      } else {
        line += " (hidden)";
      }
    }
    if (!d.effective->interactive) {
      if (d.interactive_by && *d.interactive_by != view.id) {
        line += " (interactive off by #" + std::to_string(*d.interactive_by) + ")";
      } else {
        line += " (not interactive)";
      }
    }
  } else if (!view.visible) {
    line += " (hidden)";
  }
  lines.push_back(std::move(line));
}

void render_node_tree(const NodeSummary& node, std::size_t depth, bool show_path, std::vector<std::string>& lines) {
  format_node_line(NodeLineView{node.type, node.label, node.details, node.id, node.visible}, depth, show_path, lines);
  // The parent's line is already in place, so the list comes out in pre-order; recursion goes as
  // deep as the tree.
  for (const auto& child : node.children) render_node_tree(child, depth + 1, show_path, lines);
}

void render_node_matches(std::span<const NodeMatch> matches, bool show_path, std::vector<std::string>& lines) {
  for (const auto& m : matches) {
    format_node_line(NodeLineView{m.type, m.label, m.details, m.id, m.visible}, 0, show_path, lines);
  }
}

std::string format_hittest_text(const json::Value& reply) {
  std::vector<std::string> lines;
  static const json::Value k_null;
  auto member = [&](const char* key) -> const json::Value* {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(key);
    return it == reply.end() ? nullptr : &*it;
  };
  const json::Value* point = member("point");
  lines.push_back("point: " + point_text(point ? *point : k_null));
  auto target = identifier(reply, "targetNodeId");
  // Id 0 counts as no target, the same as a missing or unusable id; the hint at the end follows
  // the same test.
  if (target && *target != 0) {
    lines.push_back("target: #" + std::to_string(*target));
  } else {
    lines.push_back("target: none (only the root node matched)");
  }
  if (const json::Value* bubble = member("bubbleNodeIds"); bubble && bubble->is_array()) {
    std::string text;
    for (const auto& v : *bubble) {
      auto id = identifier_value(v);
      // Entries that are not usable ids leave no gap: 7, "x", 3 gives "#7 <- #3".
      if (!id) continue;
      if (!text.empty()) text += " <- ";
      text += "#" + std::to_string(*id);
    }
    if (!text.empty()) lines.push_back("bubble: " + text);
  }
  if (const json::Value* local = member("localPoint")) lines.push_back("local point: " + point_text(*local));
  if (const json::Value* cursor = member("cursor"); cursor && cursor->is_string()) {
    lines.push_back("cursor: " + cursor->get<std::string>());
  }
  if (auto covered = identifier(reply, "coveredBy")) {
    lines.push_back("the requested node is covered: #" + std::to_string(*covered) + " takes the hit");
  }
  if (const json::Value* empty = member("emptyBounds"); empty && empty->is_boolean() && empty->get<bool>()) {
    lines.push_back("the requested node has no bounds, so it can never be hit");
  }
  if (target && *target != 0) lines.push_back("use debug_props with nodeId " + std::to_string(*target) + " to identify it");
  return join_lines(lines);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace kivo
