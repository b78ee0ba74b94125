#pragma once

// What the agent receives: tool results built from engine replies.

#include <string>

#include "service/util/error.hpp"
#include "service/util/json.hpp"

namespace kivo {

// {"content":[{"type":"text","text":`text`}]}
json::Value mcp_text_result(std::string text);

// `value` as indented JSON (two spaces, keys in their order), without a final line end.
std::string pretty_json_text(const json::Value& value);

// debug_eval: the "value" as JSON when the reply has one (null included), else
// its "repr" string, else "undefined"; a note line when "truncated" is true.
std::string eval_result_text(const json::Value& reply);
// debug_logs: one line per element of "entries", then the "nextSeq" line.
std::string logs_result_text(const json::Value& reply);
// debug_tree: the tree under "node"; "Missing node in engine:tree response" or
// the node reader's error.
Result<std::string> tree_result_text(const json::Value& reply, bool show_path);
// debug_find: one line per readable match of "nodes", or "No node matched.".
std::string find_result_text(const json::Value& reply, bool show_path);
// debug_screenshot: an image item with the reply's data, then a "{w}x{h} {format}" text item.
json::Value screenshot_result(const json::Value& reply);

}  // namespace kivo
