#pragma once

// The thirteen debug tools as an MCP client sees them: names, titles,
// descriptions and input schemas. Constant data; what a tool does lives in tools.

#include <string_view>

#include "service/util/json.hpp"

namespace kivo {

// Return the catalogue: a JSON array of the thirteen tool definitions, each with
// "name", "title", "description" and "inputSchema", in catalogue order.
json::Value mcp_tool_definitions();

// True when `name` is the name of one of the catalogue's tools.
bool is_catalogue_tool(std::string_view name);

}  // namespace kivo
