/*
 * Builds the list of debug tools that is offered to clients, as JSON, and answers whether a name
 * is in it. A table of plain structs in build_catalogue is the single source: tool_definition
 * turns each row into an object, calling arg_schema for each argument. The result is built on
 * first use and kept for the life of the program, and both public functions read that one copy.
 * Nothing here runs a tool or checks a call against its schema.
 */
#include "service/mcp/catalogue.hpp"

#include <cstdint>
#include <vector>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo {

namespace {

using json::Value;
using Names = std::vector<std::string_view>;

Value strings(Names names) {
  // Starts as an array and not as null, so an empty list would come out as []. The order of the
  // names is kept, and each is copied into the JSON.
  Value out = Value::array();
  for (auto n : names) out.push_back(std::string(n));
  return out;
}

// One argument's schema. Keys go in the order the clients' documentation shows
// them: type, items, enum, description, properties, required, default.
struct Arg {
  // The table fills these fields by position and leaves out trailing ones, so a new field belongs
  // at the end; one put in the middle would shift the values of the existing rows. The views point
  // at string literals, which outlive the table.
  std::string_view name;
  std::string_view type;
  std::string_view description;
  // Set for array arguments: the type of one element. Being empty or not also decides where
  // `allowed` is written.
  std::string_view item_type = {};
  // The permitted values, of the argument itself or, for an array, of each element; empty means no
  // "enum" key.
  Names allowed = {};
  // A false here is a JSON boolean and not null, so "web" does get "default": false.
  Value default_value = nullptr;  // null: no "default" key
  bool rectangle = false;         // the x, y, width, height object of debug_find
};

Value rectangle_properties() {
  Value props = Value::object();
  // Gives {"x": {"type": "number"}, ...} for the four keys. arg_schema lists the same four as
  // required, so a change to one list needs the other changed too.
  for (auto key : {"x", "y", "width", "height"}) {
    Value number = Value::object();
    number["type"] = "number";
    props[key] = std::move(number);
  }
  return props;
}

// For "include" of debug_tree this gives type "array", items {type "string", enum of the four
// field names}, the description and the default ["content", "state"]. For "level" of debug_logs,
// which has no item type, the enum stands beside the type instead. The order of the assignments
// below is the key order promised above Arg, so moving one changes the output.
Value arg_schema(const Arg& a) {
  Value s = Value::object();
  s["type"] = std::string(a.type);
  // In JSON Schema an enum limits the value it is attached to. For an array it therefore has to
  // sit inside "items"; beside the type it would demand that the whole array equal one of the
  // names.
  if (!a.item_type.empty()) {
    Value items = Value::object();
    items["type"] = std::string(a.item_type);
    if (!a.allowed.empty()) items["enum"] = strings(a.allowed);
    s["items"] = std::move(items);
  } else if (!a.allowed.empty()) {
    s["enum"] = strings(a.allowed);
  }
  s["description"] = std::string(a.description);
  // A rectangle is complete or not given at all: the argument itself may be left out, but once
  // present its schema asks for all four numbers.
  if (a.rectangle) {
    s["properties"] = rectangle_properties();
    s["required"] = strings({"x", "y", "width", "height"});
  }
  // A default only informs the client. Nothing here fills it in, so whoever reads the argument has
  // to apply the same value.
  if (!a.default_value.is_null()) s["default"] = a.default_value;
  return s;
}

struct Tool {
  // Filled by position like Arg. The title is a short label for people, while the name is what
  // is_catalogue_tool compares.
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::vector<Arg> args;
  // Names from `args` that each call must carry. Nothing checks them against `args`, so renaming
  // an argument means changing it here as well.
  Names required = {};
};

Value tool_definition(const Tool& t) {
  // Starts as an object so that a tool without arguments, such as debug_stop, still gets
  // "properties": {} and not null.
  Value props = Value::object();
  // Keyed by argument name: a second argument of the same name in one tool would replace the first
  // without notice.
  for (const Arg& a : t.args) props[std::string(a.name)] = arg_schema(a);
  Value schema = Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  // Left out when nothing is required, as for debug_logs, where each argument is optional.
  if (!t.required.empty()) schema["required"] = strings(t.required);
  Value def = Value::object();
  def["name"] = std::string(t.name);
  def["title"] = std::string(t.title);
  def["description"] = std::string(t.description);
  def["inputSchema"] = std::move(schema);
  return def;
}

// Shared by debug_tree and debug_find, so both offer the same fields. It is a global set up at
// program start, and the catalogue reads it when first built; a global in another source file must
// therefore not ask for the catalogue in its own initialiser.
const Names k_include_fields = {"content", "state", "geometry", "path"};
// The same two names that parse_include_argument falls back to when "include" is missing. The two
// places have to change together, or the schema would announce a default that is not used.
Value include_default() { return strings({"content", "state"}); }
// Makes an unsigned JSON integer, the kind that integer_argument accepts, so a client that sends
// an announced default back is understood.
Value integer(std::uint64_t v) { return Value(v); }

// The texts are the tools' documentation
// for the agent and are kept exactly as written.
Value build_catalogue() {
  // In a row, {} skips a field: "listen" has {}, {}, integer(6321), that is no item type, no enum
  // and a default. "stageBounds" passes nullptr for the default just to reach the rectangle flag
  // behind it. Only that sixth field makes a "default" key; a text such as "defaults to 0" for
  // deltaX does not. Conditional needs, such as y together with x, or a position for the touch
  // phase start, are likewise told in the texts alone, and the required list names what every call
  // needs. Row order is the order clients see.
  const Tool tools[] = {
      {"debug_start",
       "Start a debug session",
       "Start the project engine with the debug bridge and wait until it is running. Call this before any other kivo "
       "tool. Starting a session stops the previous one. Native sessions run without a window by default; set "
       "headless to false to see it. Web sessions serve the project and report a page URL that has to be opened in a "
       "browser. With attach, the session only listens on a port and reports the KIVO_ENGINE_DEBUG_WS value an engine "
       "must be started with; nothing is launched or waited for, which is how a locally built or packaged engine gets "
       "inspected.",
       {
           {"web", "boolean", "Serve the project for a browser instead of opening a native window", {}, {}, false},
           {"port", "number", "Port for the web server; ignored by native sessions"},
           {"entry", "string", "Entry file for a native engine; defaults to the project dev server"},
           {"headless", "boolean",
            "Run the native engine without a window (default); ignored by web and attach sessions", {}, {}, true},
           {"projectRoot", "string", "Project directory to run; defaults to the directory the server was started in"},
           {"attach", "boolean",
            "Only listen for an engine started by hand and report the KIVO_ENGINE_DEBUG_WS value it must be started "
            "with; nothing is launched or waited for",
            {}, {}, false},
           {"listen", "number", "Port an attach session listens on; defaults to 6321", {}, {}, integer(6321)},
       }},
      {"debug_stop",
       "Stop the debug session",
       "Stop the debug session started by debug_start. An attach session only closes the listener; the engine keeps "
       "running.",
       {}},
      {"debug_state",
       "Read engine state",
       "Read the engine entry file, platform, version, surface size, node count, uptime, and whether it has finished "
       "starting up.",
       {}},
      {"debug_eval",
       "Evaluate JavaScript",
       "Run JavaScript in the engine and return the result. Native engines share one global scope across calls, so "
       "values kept on globalThis persist between calls. An object literal needs parentheses. Use this to reach "
       "anything the other tools do not cover.",
       {
           {"code", "string", "JavaScript to evaluate"},
           {"timeoutMs", "number", "Milliseconds the engine may spend on the evaluation", {}, {}, integer(5000)},
       },
       {"code"}},
      {"debug_logs",
       "Read engine logs",
       "Read buffered engine logs, oldest first. Use sinceSeq with the returned nextSeq to fetch only what is new "
       "since the last call.",
       {
           {"level", "string", "Only entries at this level or more severe", {}, {"error", "warn", "info", "debug", "trace"}},
           {"limit", "number", "Maximum number of entries to return"},
           {"sinceSeq", "number", "Only entries newer than this sequence number"},
       }},
      {"debug_tree",
       "Read the node tree",
       "List nodes and their children, starting from the root unless a nodeId is given. Each line shows the node id, "
       "its type, its label, what it shows, its size when asked for, and whether it is actually drawn or interactive; "
       "a hidden parent marks its whole subtree. Use debug_props to inspect one node in full.",
       {
           {"nodeId", "number", "Node to start from; defaults to the root node"},
           {"depth", "number", "Levels of children to include", {}, {}, integer(4)},
           {"include", "array",
            "Extra per-node fields: 'content' is what the node shows, 'state' is effective visibility, opacity and "
            "interactivity, 'geometry' is size and stage bounds, 'path' is parent and child-index path. Defaults to "
            "content and state.",
            "string", k_include_fields, include_default()},
       }},
      {"debug_props",
       "Read node properties",
       "Read what JavaScript asked of one node, next to the values the engine derived from it. Comparing the two "
       "shows whether an intended change took effect; the derived size and bounds are in stage pixels.",
       {
           {"nodeId", "number", "Node id, as listed by debug_tree"},
       },
       {"nodeId"}},
      {"debug_screenshot",
       "Capture the stage",
       "Capture the next rendered frame. Returns the image itself, so it shows what the game currently looks like; "
       "use maxWidth and maxHeight to scale a large stage down. Use highlightNodeIds to outline nodes and "
       "clipToNodeId to frame one node, which is how a node id becomes something visible.",
       {
           {"maxWidth", "number", "Largest width to return; needs maxHeight as well"},
           {"maxHeight", "number", "Largest height to return; needs maxWidth as well"},
           {"clipToNodeId", "number", "Capture only this node's bounds, then apply maxWidth and maxHeight to the result"},
           {"highlightNodeIds", "array", "Outline these nodes' bounds in the image", "number"},
           {"highlightColor", "string", "Outline color as #RGB, #RRGGBB or #RRGGBBAA; defaults to #FF2D55"},
       }},
      {"debug_mouse",
       "Send a mouse action",
       "Simulate a mouse action (move, down, up, click or wheel) at a stage position or at a node. The action goes "
       "through the real input pipeline, so hover, pointer pairing and gestures behave as they do for a user. Give x "
       "and y in stage logical coordinates, or a nodeId to aim at the center of a node. Returns the node that was "
       "hit, the bubble chain, and the events dispatched.",
       {
           {"action", "string", "Mouse action to perform", {}, {"move", "down", "up", "click", "wheel"}},
           {"x", "number", "Stage logical X coordinate; use with y, or use nodeId instead"},
           {"y", "number", "Stage logical Y coordinate; use with x, or use nodeId instead"},
           {"nodeId", "number", "Target node id; the action lands at the center of its bounds"},
           {"button", "string", "Mouse button for down, up and click; defaults to left", {},
            {"left", "right", "middle", "back", "forward"}},
           {"deltaX", "number", "Horizontal scroll amount for wheel; defaults to 0"},
           {"deltaY", "number", "Vertical scroll amount for wheel; defaults to 0"},
           {"mode", "string", "Unit of the wheel deltas; defaults to line", {}, {"line", "pixel"}},
       },
       {"action"}},
      {"debug_touch",
       "Send a touch phase",
       "Simulate one touch phase (start, move, end or cancel). A touch is a session: start comes first and later "
       "phases may omit the position to keep the touch where it is. Give x and y in stage logical coordinates, or a "
       "nodeId to aim at the center of a node. Returns the node that was hit, the bubble chain, and the events "
       "dispatched.",
       {
           {"action", "string", "Touch phase to perform", {}, {"start", "move", "end", "cancel"}},
           {"x", "number", "Stage logical X coordinate; required for start, optional afterwards"},
           {"y", "number", "Stage logical Y coordinate; required for start, optional afterwards"},
           {"nodeId", "number", "Target node id; the touch starts at the center of its bounds"},
           {"identifier", "number", "Touch point identifier; defaults to 0"},
       },
       {"action"}},
      {"debug_key",
       "Send a keyboard event",
       "Simulate a keyboard event (down, up or press). Keyboard events go to the engine as a whole, like real key "
       "presses. key is the event.key value such as Escape, Enter or a; code defaults to the same value.",
       {
           {"action", "string", "Keyboard action to perform", {}, {"down", "up", "press"}},
           {"key", "string", "The event.key value, such as Escape, Enter or a"},
           {"code", "string", "Physical key name; defaults to key"},
           {"repeat", "boolean", "Whether this is a key repeat; defaults to false"},
           {"ctrlKey", "boolean", "Whether Ctrl is held; defaults to false"},
           {"shiftKey", "boolean", "Whether Shift is held; defaults to false"},
           {"altKey", "boolean", "Whether Alt is held; defaults to false"},
           {"metaKey", "boolean", "Whether Meta is held; defaults to false"},
       },
       {"action", "key"}},
      {"debug_hittest",
       "Probe what a point would hit",
       "Ask what a click at a point would land on, without clicking. A query only: no pointer state changes, no hover "
       "refresh, no events dispatched. Give x and y in stage logical coordinates, or a nodeId to probe the center of "
       "a node's bounds. Use it to check that a target is reachable before debug_mouse, or to find which node covers "
       "another. Returns ids; follow up with debug_props to identify them.",
       {
           {"x", "number", "Stage logical X coordinate; use with y, or use nodeId instead"},
           {"y", "number", "Stage logical Y coordinate; use with x, or use nodeId instead"},
           {"nodeId", "number", "Node to probe; the point is the center of its bounds"},
       }},
      {"debug_find",
       "Find nodes by condition",
       "List nodes matching conditions, in depth-first order with children in paint order. All conditions are "
       "optional and combine with AND. Matching on content text builds a summary for every candidate node, so keep "
       "conditions narrow: the walk stops at limit, and no total is reported. hittable only reflects a node's own "
       "flags and geometry: it does not prove the node has an event listener, nor that nothing covers it.",
       {
           {"nodeType", "string", "Exact node type, such as sprite or text"},
           {"labelContains", "string", "Substring of the node label"},
           {"contentContains", "string", "Substring of what the node shows"},
           {"visible", "boolean", "Match the effective visibility, including ancestors"},
           {"hittable", "boolean", "Match whether the node's own flags and geometry allow it to be hit"},
           {"stageBounds", "object", "Keep nodes whose stage bounds intersect this rectangle", {}, {}, nullptr, true},
           {"include", "array", "Extra per-node fields, as for debug_tree. Defaults to content and state.", "string",
            k_include_fields, include_default()},
           {"limit", "number", "Most matches to return; defaults to 50 and is capped at 200"},
       }},
  };
  Value out = Value::array();
  // tool_definition copies each text into the JSON, so the table can go when this function
  // returns.
  for (const Tool& t : tools) out.push_back(tool_definition(t));
  return out;
}

const Value& catalogue() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together; the others wait until it is built. After that it is const, so it can be read
  // without a lock.
  static const Value built = build_catalogue();
  return built;
}

}  // namespace

// Returns a copy of the whole array, so the caller may change or move its own without touching the
// shared one.
json::Value mcp_tool_definitions() { return catalogue(); }

// A plain scan over the same array that is handed to clients, so a new row in the table is listed
// and recognised at once. The match is exact: "debug_tree" is found, while "Debug_Tree" and an
// empty name are not.
bool is_catalogue_tool(std::string_view name) {
  for (const auto& tool : catalogue()) {
    // The array is const, where [] needs the key to exist; tool_definition sets "name" to a string
    // in each entry. get_ref compares in place without copying the string.
    if (tool["name"].get_ref<const std::string&>() == name) return true;
  }
  return false;
}

}  // namespace kivo
