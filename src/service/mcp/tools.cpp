#include "service/mcp/tools.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/debug/render.hpp"
#include "service/debug/session.hpp"
#include "service/mcp/arguments.hpp"
#include "service/mcp/tool_requests.hpp"
#include "service/mcp/tool_results.hpp"
#include "service/project/project_files.hpp"
#include "service/util/async_mutex.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

struct McpState {
  AsyncMutex mutex;
  std::optional<DebugSession> session;
  // The hosts whose debug_start waits for their engine, and whether the server
  // stops (which cancels those waits); behind a plain lock, since the stop
  // comes from a signal handler that cannot wait for the async one.
  std::mutex starts_lock;
  bool stopping = false;
  std::vector<std::shared_ptr<DebugHost>> waiting_starts;
};

namespace {

using json::Value;

constexpr std::uint64_t k_request_ready_timeout_ms = 30000;
constexpr std::uint64_t k_start_connect_timeout_ms = 60000;
constexpr std::uint64_t k_start_ready_timeout_ms = 60000;
constexpr std::uint16_t k_default_attach_port = 6321;
constexpr const char* k_start_cancelled = "debug_start was cancelled: the MCP server is stopping.";

// Take the state's lock; without a holder it is taken at once, with no trip
// through the executor.
asio::awaitable<AsyncMutex::Guard> lock_state(McpState& state) {
  if (auto guard = state.mutex.try_lock()) co_return std::move(*guard);
  auto guard = co_await state.mutex.lock();
  co_return guard;
}

// The session's options for the call's arguments; the no-project error when a
// launched session has no project to run.
Result<DebugSessionOptions> start_options(const Value& arguments) {
  DebugSessionOptions o;
  if (is_true_argument(arguments, "attach")) {
    o.attach = true;
    o.listen = port_argument(arguments, "listen").value_or(k_default_attach_port);
    o.web = false;
    o.headless = true;
    return o;
  }
  if (auto root = string_argument(arguments, "projectRoot")) {
    o.project_root = std::filesystem::path(*root);
  } else if (auto found = find_project_root()) {
    o.project_root = *found;
  } else {
    return fail(
        "Could not find a Kivo project (no index.json in this directory or above it). Pass projectRoot to point at "
        "one.");
  }
  o.entry = string_argument(arguments, "entry");
  o.port = port_argument(arguments, "port");
  o.attach = false;
  o.web = is_true_argument(arguments, "web");
  o.headless = bool_argument(arguments, "headless") != std::optional<bool>(false);
  return o;
}

// Registers a debug_start's wait for its engine, so that a stop of the server
// can cancel it by shutting its host down.
class WaitingStart {
 public:
  WaitingStart(McpState& state, std::shared_ptr<DebugHost> host) : m_state(state), m_host(std::move(host)) {
    std::lock_guard lock(m_state.starts_lock);
    if (m_state.stopping) {
      m_host->shutdown();
    } else {
      m_state.waiting_starts.push_back(m_host);
    }
  }
  WaitingStart(const WaitingStart&) = delete;
  WaitingStart& operator=(const WaitingStart&) = delete;
  ~WaitingStart() {
    std::lock_guard lock(m_state.starts_lock);
    std::erase(m_state.waiting_starts, m_host);
  }
  bool cancelled() const {
    std::lock_guard lock(m_state.starts_lock);
    return m_state.stopping;
  }

 private:
  McpState& m_state;
  std::shared_ptr<DebugHost> m_host;
};

// Stop the session held in `state` only while it is still the one on `host`: a
// later debug_start may have replaced it meanwhile, and that one is not ours to end.
asio::awaitable<void> stop_own_session(const std::shared_ptr<McpState>& state, const std::shared_ptr<DebugHost>& host) {
  auto guard = co_await lock_state(*state);
  if (!state->session || state->session->host != host) co_return;
  DebugSession session = std::move(*state->session);
  state->session.reset();
  co_await session.stop();
}

asio::awaitable<Result<Value>> debug_start(Value arguments, std::shared_ptr<McpState> state) {
  co_await mcp_stop_session(state);
  auto options = start_options(arguments);
  if (!options) co_return fail(std::move(options.error()));
  auto started = co_await DebugSession::start(std::move(*options));
  if (!started) co_return fail(std::move(started.error()));

  std::shared_ptr<DebugHost> host = started->host;
  DebugMode mode = started->mode;
  bool headless = started->headless;
  std::optional<std::string> page_url = started->page_url;
  std::string endpoint_url = started->endpoint_url.value_or("");
  std::optional<DebugSession> replaced;
  {
    auto guard = co_await lock_state(*state);
    replaced = std::move(state->session);
    state->session = std::move(*started);
  }
  // Another debug_start stored its session while this one started: nothing can
  // reach it any more, so it is stopped rather than left running.
  if (replaced) co_await replaced->stop();

  if (mode == DebugMode::attach) {
    co_return mcp_text_result("Listening for an engine on port " + std::to_string(host->port()) +
                              " (attach).\nStart the engine yourself and point it at this endpoint:\n"
                              "  KIVO_ENGINE_DEBUG_WS=" +
                              endpoint_url + "\nThen call any other debug tool to work with it.");
  }
  // The waits use the new host directly; the state is not locked meanwhile.
  WaitingStart waiting(*state, host);
  auto connected = co_await host->wait_connected(k_start_connect_timeout_ms);
  if (!connected) {
    co_await stop_own_session(state, host);
    if (waiting.cancelled()) co_return fail(k_start_cancelled);
    co_return fail(std::move(connected.error()));
  }
  auto ready = co_await host->wait_ready(k_start_ready_timeout_ms);
  if (!ready && waiting.cancelled()) {
    co_await stop_own_session(state, host);
    co_return fail(k_start_cancelled);
  }
  std::string text = "Engine started (" + std::string(debug_mode_text(mode)) + (headless ? ", headless" : "") + ").";
  if (page_url) text += "\nOpen this page to run it: " + *page_url;
  if (!ready) text += "\nThe engine has not finished starting up yet; engine logs may explain why.";
  co_return mcp_text_result(std::move(text));
}

// One engine request with `params`, and the reply turned into the tool's result by `present`.
template <class Present>
asio::awaitable<Result<Value>> engine_tool(std::shared_ptr<McpState> state, std::string type,
                                           std::optional<Value> params, Present present) {
  auto reply = co_await mcp_session_request(std::move(state), std::move(type), std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return present(*reply);
}

Value pretty_result(const Value& reply) { return mcp_text_result(pretty_json_text(reply)); }

}  // namespace

std::shared_ptr<McpState> make_mcp_state() { return std::make_shared<McpState>(); }

asio::awaitable<bool> mcp_stop_session(std::shared_ptr<McpState> state) {
  // Held for the whole stop, so that a request arriving meanwhile finds no session.
  auto guard = co_await lock_state(*state);
  if (!state->session) co_return false;
  DebugSession session = std::move(*state->session);
  state->session.reset();
  co_await session.stop();
  co_return true;
}

void mcp_cancel_starts(McpState& state) {
  std::lock_guard lock(state.starts_lock);
  state.stopping = true;
  for (const auto& host : state.waiting_starts) host->shutdown();
}

asio::awaitable<Result<json::Value>> mcp_session_request(std::shared_ptr<McpState> state, std::string type,
                                                         std::optional<json::Value> params) {
  std::shared_ptr<DebugHost> host;
  {
    // Taken here when free: a call in the common case costs no coroutine for the lock.
    auto guard = state->mutex.try_lock();
    if (!guard) guard.emplace(co_await state->mutex.lock());
    if (!state->session) co_return fail("No session is running. Call debug_start first.");
    host = state->session->host;
  }
  if (!host->is_ready()) {
    auto ready = co_await host->wait_ready(k_request_ready_timeout_ms);
    if (!ready) co_return fail(std::move(ready.error()));
  }
  if (!params) {
    auto reply = co_await host->request(type);
    co_return reply;
  }
  auto reply = co_await host->request(type, std::move(*params));
  co_return reply;
}

namespace {

asio::awaitable<Result<Value>> failed_tool(std::string message) { co_return fail(std::move(message)); }

asio::awaitable<Result<Value>> stop_tool(std::shared_ptr<McpState> state) {
  bool was_running = co_await mcp_stop_session(std::move(state));
  co_return mcp_text_result(was_running ? "Session stopped." : "No session was running.");
}

asio::awaitable<Result<Value>> tree_tool(std::shared_ptr<McpState> state, std::optional<Value> params, bool show_path) {
  auto reply = co_await mcp_session_request(std::move(state), "engine:tree", std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  auto text = tree_result_text(*reply, show_path);
  if (!text) co_return fail(std::move(text.error()));
  co_return mcp_text_result(std::move(*text));
}

}  // namespace

// Not a coroutine itself: it hands back the chosen tool's own, so that a call
// goes through one coroutine fewer.
asio::awaitable<Result<json::Value>> mcp_call_tool(std::string name, json::Value arguments,
                                                   std::shared_ptr<McpState> state) {
  if (name == "debug_start") return debug_start(std::move(arguments), std::move(state));
  if (name == "debug_stop") return stop_tool(std::move(state));
  if (name == "debug_state") return engine_tool(std::move(state), "engine:state", std::nullopt, pretty_result);
  if (name == "debug_eval") {
    if (!string_argument(arguments, "code")) return failed_tool("code is required");
    return engine_tool(std::move(state), "engine:eval", eval_request_params(arguments),
                       [](const Value& r) { return mcp_text_result(eval_result_text(r)); });
  }
  if (name == "debug_logs") {
    return engine_tool(std::move(state), "engine:logs", logs_request_params(arguments),
                       [](const Value& r) { return mcp_text_result(logs_result_text(r)); });
  }
  if (name == "debug_tree") {
    bool show_path = include_list_contains_path(parse_include_argument(arguments));
    return tree_tool(std::move(state), tree_request_params(arguments), show_path);
  }
  if (name == "debug_props") {
    if (!integer_argument(arguments, "nodeId")) return failed_tool("nodeId is required");
    return engine_tool(std::move(state), "engine:props", props_request_params(arguments), pretty_result);
  }
  if (name == "debug_find") {
    bool show_path = include_list_contains_path(parse_include_argument(arguments));
    return engine_tool(std::move(state), "engine:find", find_request_params(arguments),
                       [show_path](const Value& r) { return mcp_text_result(find_result_text(r, show_path)); });
  }
  if (name == "debug_screenshot") {
    return engine_tool(std::move(state), "engine:screenshot", screenshot_request_params(arguments), screenshot_result);
  }
  if (name == "debug_hittest") {
    return engine_tool(std::move(state), "engine:hittest", hittest_request_params(arguments),
                       [](const Value& r) { return mcp_text_result(format_hittest_text(r)); });
  }
  // The input tools check nothing: the agent's arguments reach the engine as given.
  if (name == "debug_mouse") return engine_tool(std::move(state), "engine:mouse", std::move(arguments), pretty_result);
  if (name == "debug_touch") return engine_tool(std::move(state), "engine:touch", std::move(arguments), pretty_result);
  if (name == "debug_key") return engine_tool(std::move(state), "engine:key", std::move(arguments), pretty_result);
  return failed_tool("Unknown tool: " + name);
}

}  // namespace kivo
