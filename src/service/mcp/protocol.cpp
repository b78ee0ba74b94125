#include "service/mcp/protocol.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "service/mcp/catalogue.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace {

using json::Value;

constexpr const char* k_supported_versions[] = {k_mcp_protocol_version, "2025-06-18", "2025-03-26", "2024-11-05"};

Value server_info() {
  Value info = Value::object();
  info["name"] = "kivo";
  info["version"] = "0.12.0";
  return info;
}

Value capabilities() {
  Value caps = Value::object();
  caps["tools"] = Value::object();
  return caps;
}

Value initialize_result(const Value& params) {
  Value out = Value::object();
  // The client's version is echoed as given: the server speaks what it asks for.
  const Value* asked = nullptr;
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) asked = &*it;
  }
  out["protocolVersion"] = asked ? *asked : Value(k_mcp_protocol_version);
  out["capabilities"] = capabilities();
  out["serverInfo"] = server_info();
  return out;
}

Value discover_result() {
  Value versions = Value::array();
  for (const char* v : k_supported_versions) versions.push_back(v);
  Value meta = Value::object();
  meta["io.modelcontextprotocol/serverInfo"] = server_info();
  Value out = Value::object();
  out["resultType"] = "complete";
  out["supportedVersions"] = std::move(versions);
  out["capabilities"] = capabilities();
  out["_meta"] = std::move(meta);
  return out;
}

Value error_result(const std::string& message) {
  Value item = Value::object();
  item["type"] = "text";
  item["text"] = message;
  Value content = Value::array();
  content.push_back(std::move(item));
  Value out = Value::object();
  out["content"] = std::move(content);
  out["isError"] = true;
  return out;
}

// The three members the server reads of a message; a message that is not an
// object has none of them.
struct McpMessage {
  std::optional<Value> id;  // absent also for a null id
  std::string method;       // empty when missing or not a string
  Value params;             // an empty object when missing
};

// The members are moved out of `message`, which is not used afterwards.
McpMessage read_mcp_message(Value& message) {
  McpMessage m;
  if (!message.is_object()) {
    m.params = Value::object();
    return m;
  }
  if (auto it = message.find("id"); it != message.end() && !it->is_null()) m.id = std::move(*it);
  if (auto it = message.find("method"); it != message.end() && it->is_string()) {
    m.method = std::move(it->get_ref<std::string&>());
  }
  if (auto it = message.find("params"); it != message.end()) {
    m.params = std::move(*it);
  } else {
    m.params = Value::object();
  }
  return m;
}

struct Reply {
  std::optional<Value> result;
  std::optional<std::pair<std::int64_t, std::string>> error;
};

asio::awaitable<Reply> call_tool_reply(Value& params, const McpToolCaller& call_tool) {
  std::string name;
  Value* arguments = nullptr;
  if (params.is_object()) {
    auto n = params.find("name");
    if (n != params.end() && n->is_string()) name = n->get<std::string>();
    auto a = params.find("arguments");
    if (a != params.end()) arguments = &*a;
  }
  if (!is_catalogue_tool(name)) co_return Reply{std::nullopt, std::pair{k_mcp_invalid_params, "Unknown tool: " + name}};
  Value args = arguments ? std::move(*arguments) : Value::object();
  std::optional<Result<Value>> r;
  try {
    // Bound to a name first (docs/architecture.md, "Temporaries in a co_await").
    auto call = call_tool(name, std::move(args));
    r.emplace(co_await std::move(call));
  } catch (...) {
    r.emplace(std::unexpected(error_from_exception(std::current_exception())));
  }
  // A failed tool is an ordinary result the agent can read, with the top-level message only.
  if (!*r) co_return Reply{error_result(r->error().plain()), std::nullopt};
  co_return Reply{std::move(**r), std::nullopt};
}

}  // namespace

json::Value mcp_result_envelope(const json::Value& id, json::Value result) {
  Value out = Value::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

json::Value mcp_error_envelope(const json::Value& id, std::int64_t code, std::string message) {
  Value error = Value::object();
  error["code"] = code;
  error["message"] = std::move(message);
  Value out = Value::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = std::move(error);
  return out;
}

namespace {

// The text of the last "id" member of the object on `line`, read for its syntax
// only, at any depth (skipping takes no stack per level); none when the line
// holds no such member, or is no object, or (with `whole`) is no well-formed
// JSON document.
std::optional<std::string_view> id_member_text(std::string_view line, bool whole) {
  json::Reader reader(line);
  reader.limit_depth(static_cast<std::size_t>(-1));
  std::optional<std::string_view> text;
  auto st = reader.read_object("a map", [&](std::string_view key) -> Status {
    std::size_t before = reader.offset();
    auto skipped = reader.skip_value();
    if (skipped && key == "id") {
      std::string_view raw = line.substr(before, reader.offset() - before);
      // What lies before the value is the colon and white space around it.
      raw.remove_prefix(std::min(raw.size(), raw.find(':') + 1));
      while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\n' || raw.front() == '\r')) {
        raw.remove_prefix(1);
      }
      text = raw;  // the last one counts, as in the parsed value
    }
    return skipped;
  });
  if (whole && st) st = reader.finish();
  if (whole && !st) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> mcp_number_id_text(std::string_view line, const json::Value& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("id");
  if (it == message.end() || !it->is_number_float()) return std::nullopt;
  auto text = id_member_text(line, false);
  if (!text) return std::nullopt;
  return std::string(*text);
}

Result<json::Value> mcp_parse_message(std::string_view line) {
  return json::parse(line, {.max_depth = k_mcp_message_depth_limit});
}

std::optional<std::string> mcp_refusal_reply(std::string_view line, const Error& why) {
  if (!why.plain().starts_with("recursion limit exceeded")) return std::nullopt;
  auto id_text = id_member_text(line, true);
  if (!id_text) return std::nullopt;
  auto id = json::parse(*id_text);
  if (!id || id->is_null()) return std::nullopt;
  std::optional<std::string> written;
  if (id->is_number()) written = std::string(*id_text);  // as received
  return mcp_reply_line(mcp_error_envelope(*id, k_mcp_parse_error,
                                           "Message nested more than " + std::to_string(k_mcp_message_depth_limit) +
                                               " levels deep."),
                        written);
}

std::string mcp_reply_line(const json::Value& reply, const std::optional<std::string>& id_text) {
  if (!id_text || !reply.is_object()) return json::to_compact(reply);
  std::string out = "{";
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (out.size() > 1) out += ',';
    json::append_string(out, it.key());
    out += ':';
    if (it.key() == "id") {
      out += *id_text;
    } else {
      json::append_compact(out, it.value());
    }
  }
  out += '}';
  return out;
}

asio::awaitable<std::optional<json::Value>> mcp_reply_for(json::Value message, McpToolCaller call_tool) {
  McpMessage m = read_mcp_message(message);
  Reply reply;
  if (m.method == "ping") {
    reply.result = Value::object();
  } else if (m.method == "initialize") {
    reply.result = initialize_result(m.params);
  } else if (m.method == "tools/list") {
    Value out = Value::object();
    out["tools"] = mcp_tool_definitions();
    reply.result = std::move(out);
  } else if (m.method == "tools/call") {
    // Carried out even without an id: the agent asked for it, it only wants no answer.
    reply = co_await call_tool_reply(m.params, call_tool);
  } else if (m.method == "server/discover") {
    reply.result = discover_result();
  } else if (m.method == "notifications/initialized" || m.method == "notifications/cancelled") {
    co_return std::nullopt;
  } else {
    reply.error = std::pair{k_mcp_method_not_found, "Method not found: " + m.method};
  }
  if (!m.id) co_return std::nullopt;
  if (reply.error) co_return mcp_error_envelope(*m.id, reply.error->first, std::move(reply.error->second));
  co_return mcp_result_envelope(*m.id, std::move(*reply.result));
}

}  // namespace kivo
