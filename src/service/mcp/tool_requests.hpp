#pragma once

// The params of each engine tool's request, built from the call's arguments.
// Keys go in the order listed for each tool; an absent or mistyped argument adds
// no key. Required arguments are checked by the caller.

#include "service/util/json.hpp"

namespace kivo {

// "code", then "timeoutMs" when it is an integer.
json::Value eval_request_params(const json::Value& arguments);
// "level", "limit", "sinceSeq".
json::Value logs_request_params(const json::Value& arguments);
// "nodeId", "depth", then always "include".
json::Value tree_request_params(const json::Value& arguments);
// "nodeId".
json::Value props_request_params(const json::Value& arguments);
// "nodeType", "labelContains", "contentContains", "visible", "hittable",
// "stageBounds" (copied unchanged), "limit", then always "include".
json::Value find_request_params(const json::Value& arguments);
// "maxWidth", "maxHeight", "clipToNodeId", "highlightNodeIds" (its integer
// elements, whenever it is an array), "highlightColor".
json::Value screenshot_request_params(const json::Value& arguments);
// "x" and "y" as floating-point numbers, "nodeId".
json::Value hittest_request_params(const json::Value& arguments);

}  // namespace kivo
