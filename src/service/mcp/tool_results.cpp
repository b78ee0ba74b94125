/*
 * Turns engine replies into the text and content items that a tool call returns. The readers at
 * the top look up one member and fall back to a default when it is absent or of the wrong type, so
 * an incomplete reply still gives a result; only the tree text can fail. Text builders collect
 * lines and join them at the end, and the caller wraps the text with mcp_text_result.
 */
#include "service/mcp/tool_results.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/debug/records.hpp"
#include "service/debug/render.hpp"

namespace kivo {

namespace {

using json::Value;

// The pointer refers into `v` and is valid only while `v` lives unchanged. A member holding JSON
// null is found and gives a non-null pointer, which eval_result_text relies on.
const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A negative, fractional or text value reads as 0, just like an absent one, so callers cannot tell
// these apart.
std::uint64_t integer_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_number_unsigned() ? m->get<std::uint64_t>() : 0;
}

// The fallback replaces an absent or non-string member, not an empty string: "level": "" stays
// empty in a log line and does not become INFO.
std::string string_member(const Value& v, std::string_view key, std::string fallback = {}) {
  const Value* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : fallback;
}

bool is_true_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

// Changes a to z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

json::Value mcp_text_result(std::string text) {
  Value item = Value::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Value content = Value::array();
  content.push_back(std::move(item));
  Value out = Value::object();
  out["content"] = std::move(content);
  return out;
}

std::string pretty_json_text(const json::Value& value) {
  std::string text = json::to_pretty(value);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string eval_result_text(const json::Value& reply) {
  std::string text;
  // Presence decides, not content: {"value": null} gives "null", while a reply with neither
  // "value" nor a "repr" string gives "undefined".
  if (const Value* value = member(reply, "value")) {
    text = pretty_json_text(*value);
  } else {
    text = string_member(reply, "repr", "undefined");
  }
  if (is_true_member(reply, "truncated")) text += "\n(result exceeded the size limit and is only shown in short form)";
  return text;
}

std::string logs_result_text(const json::Value& reply) {
  std::vector<std::string> lines;
  if (const Value* entries = member(reply, "entries"); entries && entries->is_array()) {
    for (const auto& e : *entries) {
      // The same 64 bits as a signed count, as the log times are formatted everywhere.
      auto ms = static_cast<std::int64_t>(integer_member(e, "timestampMs"));
      lines.push_back(format_log_timestamp(ms) + " " + ascii_upper(string_member(e, "level", "INFO")) + " " +
                      string_member(e, "target") + ": " + string_member(e, "message"));
    }
  }
  // Added even when there are no entries, since the agent can pass this number as sinceSeq in its
  // next call. With nextSeq 42 and 3 dropped it reads "nextSeq: 42 (dropped 3)".
  std::string next = "nextSeq: " + std::to_string(integer_member(reply, "nextSeq"));
  if (std::uint64_t dropped = integer_member(reply, "dropped"); dropped > 0)
    next += " (dropped " + std::to_string(dropped) + ")";
  lines.push_back(std::move(next));
  return join_lines(lines);
}

Result<std::string> tree_result_text(const json::Value& reply, bool show_path) {
  const Value* node = member(reply, "node");
  if (!node) return fail("Missing node in engine:tree response");
  auto tree = deserialize_node_summary(*node);
  if (!tree) return fail(std::move(tree.error()));
  std::vector<std::string> lines;
  render_node_tree(*tree, 0, show_path, lines);
  return join_lines(lines);
}

std::string find_result_text(const json::Value& reply, bool show_path) {
  std::vector<NodeMatch> matches;
  if (const Value* nodes = member(reply, "nodes")) matches = read_node_matches(*nodes);
  std::vector<std::string> lines;
  render_node_matches(matches, show_path, lines);
  // Must come before the truncation note is added, or a reply without readable matches would show
  // the note alone.
  if (lines.empty()) return "No node matched.";
  if (is_true_member(reply, "truncated")) {
    lines.push_back("(stopped after " + std::to_string(matches.size()) +
                    " nodes; raise limit or narrow the conditions for more)");
  }
  return join_lines(lines);
}

json::Value screenshot_result(const json::Value& reply) {
  std::string format = string_member(reply, "format", "webp");
  Value image = Value::object();
  image["type"] = "image";
  // The engine sends the picture as Base64 text; it is handed on as it came.
  image["data"] = string_member(reply, "data");
  // The type follows the reply's format, so a reply without one is labelled image/webp, and at 800
  // by 600 its text item reads "800x600 webp".
  image["mimeType"] = "image/" + format;
  Value text = Value::object();
  text["type"] = "text";
  text["text"] = std::to_string(integer_member(reply, "width")) + "x" + std::to_string(integer_member(reply, "height")) +
                 " " + format;
  Value content = Value::array();
  content.push_back(std::move(image));
  content.push_back(std::move(text));
  Value out = Value::object();
  out["content"] = std::move(content);
  return out;
}

}  // namespace kivo
