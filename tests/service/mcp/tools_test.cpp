// The debug tools against real sessions: attach sessions that the fake engine
// joins, and launched sessions whose native engine is the fake engine.

#include "service/mcp/tools.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/host.hpp"
#include "support/co_assert.hpp"
#include "support/dev_server_peer.hpp"
#include "support/engine_project.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
using test::run_async;

// The text of a result's first item, or the failure's message prefixed "error: ".
std::string text_of(const Result<json::Value>& r) {
  // Failures and successes end up in one string, so a test can compare either with a single
  // expectation.
  if (!r) return "error: " + r.error().plain();
  // Needs a first item that has text. An image item has none, so the screenshot check reads its
  // fields itself.
  return (*r)["content"][0]["text"].get<std::string>();
}

// state and arguments are held by reference and pointer, and an asio::awaitable starts running
// only when awaited, so both must stay alive until the co_await is done. That is why the tests
// keep built arguments in a named string.
asio::awaitable<Result<json::Value>> call(const std::shared_ptr<McpState>& state, std::string name,
                                          const char* arguments = "{}") {
  auto r = co_await mcp_call_tool(std::move(name), json::parse(arguments).value(), state);
  co_return r;
}

// A port that was free a moment ago, below the ephemeral range: one the
// system just handed out and took back is soon handed to a parallel test.
asio::awaitable<std::uint16_t> free_port() { co_return test::find_free_port_run(1); }

std::string endpoint_in(const std::string& attach_text) {
  std::smatch m;
  // \S+ ends the match at the line break after the endpoint.
  std::regex_search(attach_text, m, std::regex("KIVO_ENGINE_DEBUG_WS=(\\S+)"));
  // Copied into a string on return, as the match only points into attach_text. Without a match
  // this is the empty string.
  return m[1];
}

// Required arguments are checked before the session: debug_eval without code reports the code even
// though nothing is running. debug_stop without a session is a success with a message, not an
// error.
TEST(McpTools, EngineToolsWithoutASessionAndRequiredArguments) {
  // Keeps stderr out of the test output. GetCapturedStderr() below ends the capture and its text
  // is dropped; GoogleTest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  run_async([]() -> asio::awaitable<void> {
    auto state = make_mcp_state();
    EXPECT_EQ(text_of(co_await call(state, "debug_state")), "error: No session is running. Call debug_start first.");
    EXPECT_EQ(text_of(co_await call(state, "debug_mouse", R"({"action":"click"})")),
              "error: No session is running. Call debug_start first.");
    EXPECT_EQ(text_of(co_await call(state, "debug_eval")), "error: code is required");
    EXPECT_EQ(text_of(co_await call(state, "debug_eval", R"({"code":42})")), "error: code is required");
    EXPECT_EQ(text_of(co_await call(state, "debug_eval", "null")), "error: code is required");
    EXPECT_EQ(text_of(co_await call(state, "debug_props", R"({"nodeId":"3"})")), "error: nodeId is required");
    // 3.0 is refused like the string "3": a node id has to be an integer literal.
    EXPECT_EQ(text_of(co_await call(state, "debug_props", R"({"nodeId":3.0})")), "error: nodeId is required");
    EXPECT_EQ(text_of(co_await call(state, "debug_stop")), "No session was running.");
    EXPECT_EQ(text_of(co_await call(state, "debug_other")), "error: Unknown tool: debug_other");
  }());
  testing::internal::GetCapturedStderr();
}

TEST(McpTools, AttachSessionServesEveryEngineToolThroughTheFakeEngine) {
  testing::internal::CaptureStderr();
  run_async([]() -> asio::awaitable<void> {
    auto state = make_mcp_state();
    auto port = co_await free_port();
    // web and the projectRoot, a path nobody expects to exist, must not disturb an attach session,
    // which starts no engine.
    std::string args = R"({"attach":true,"listen":)" + std::to_string(port) + R"(,"web":true,"projectRoot":"/nowhere"})";
    auto started = co_await call(state, "debug_start", args.c_str());
    std::string text = text_of(started);
    std::string url = endpoint_in(text);
    // url was cut from this same text, so the comparison proves the wording around it; the address
    // is checked on its own next.
    EXPECT_EQ(text, "Listening for an engine on port " + std::to_string(port) +
                        " (attach).\nStart the engine yourself and point it at this endpoint:\n  KIVO_ENGINE_DEBUG_WS=" +
                        url + "\nThen call any other debug tool to work with it.");
    // The plain ASSERT macros contain a return statement, which a coroutine can't have.
    CO_ASSERT_TRUE(url.find("ws://127.0.0.1:" + std::to_string(port) + "/debug/ws?sessionId=") == 0);
    // Skips the 10 characters of "sessionId=" and takes the 36 after it, which the eval reply has
    // to repeat.
    std::string session_id = url.substr(url.find("sessionId=") + 10, 36);

    // find and key get canned answers here, key an error. The eval and mouse replies below echo
    // the request, which lets the test see what was sent.
    auto engine = test::start_fake_engine(
        url, {R"(--fake-replies={"engine:find":{"nodes":[{"id":5,"type":"text","label":"","visible":true}]},)"
              R"("engine:key":{"type":"engine:key:error","message":"Unknown key","stack":"at key"}})"});
    // The first engine tool waits until the engine is ready.
    auto eval = co_await call(state, "debug_eval", R"({"code":"1+1","timeoutMs":-5})");
    // The echo shows the order in a request: the params first, then type, requestId and sessionId.
    // timeoutMs is missing from it because -5 is no valid integer argument.
    EXPECT_EQ(text_of(eval), "{\n  \"code\": \"1+1\",\n  \"type\": \"engine:eval\",\n  \"requestId\": 1,\n"
                             "  \"sessionId\": \"" + session_id + "\"\n}");
    // The arguments go to the engine as they are, in their order, and the request number has moved
    // on to 2.
    auto mouse = co_await call(state, "debug_mouse", R"({"action":"click","nodeId":4})");
    EXPECT_NE(text_of(mouse).find("\"request\": {\n    \"action\": \"click\",\n    \"nodeId\": 4,\n"
                                  "    \"type\": \"engine:mouse\",\n    \"requestId\": 2,"),
              std::string::npos)
        << text_of(mouse);
    auto state_reply = co_await call(state, "debug_state", R"({"ignored":true})");
    // type comes first, so the unknown argument was not sent: params would stand ahead of it.
    EXPECT_NE(text_of(state_reply).find("\"request\": {\n    \"type\": \"engine:state\",\n"), std::string::npos)
        << text_of(state_reply);
    EXPECT_EQ(text_of(co_await call(state, "debug_find")), "#5 text");
    EXPECT_EQ(text_of(co_await call(state, "debug_logs")),
              "00:00:01.500 INFO app: started\n23:59:59.999 WARN audio: no device\nnextSeq: 3");
    auto shot = co_await call(state, "debug_screenshot", R"({"maxWidth":64})");
    CO_ASSERT_TRUE(shot.has_value());
    EXPECT_EQ((*shot)["content"][0]["mimeType"], "image/webp");
    EXPECT_EQ((*shot)["content"][1]["text"], "2x1 webp");
    auto key = co_await call(state, "debug_key", R"({"action":"press","key":"Escape"})");
    // The engine's error reply turns into a failed call, its message and stack joined by a line
    // break.
    EXPECT_EQ(text_of(key), "error: Unknown key\nat key");

    EXPECT_EQ(text_of(co_await call(state, "debug_stop")), "Session stopped.");
    // The first stop cleared the session from the state, so both the second stop and the next
    // engine tool find none.
    EXPECT_EQ(text_of(co_await call(state, "debug_stop")), "No session was running.");
    EXPECT_EQ(text_of(co_await call(state, "debug_state")), "error: No session is running. Call debug_start first.");
    engine.kill();
  }());
  testing::internal::GetCapturedStderr();
}

TEST(McpTools, AttachListenPortRulesAndASecondStartStopsTheFirst) {
  testing::internal::CaptureStderr();
  run_async([]() -> asio::awaitable<void> {
    auto state = make_mcp_state();
    auto port = co_await free_port();
    std::string first_args = R"({"attach":true,"listen":)" + std::to_string(port) + "}";
    auto first = co_await call(state, "debug_start", first_args.c_str());
    auto engine = test::start_fake_engine(endpoint_in(text_of(first)));
    // Waits until the engine has joined. Without this the next start could stop the session before
    // the engine was connected, and the engine's end would prove nothing.
    EXPECT_TRUE((co_await call(state, "debug_state")).has_value());

    // A listen port given as a string counts as absent: the default 6321.
    auto by_string = co_await call(state, "debug_start", R"({"attach":true,"listen":"7000"})");
    if (by_string) {
      EXPECT_NE(text_of(by_string).find("Listening for an engine on port 6321 (attach)."), std::string::npos);
    } else {
      // Another program holds 6321; the bind error comes through unchanged.
      EXPECT_NE(text_of(by_string).find("error: "), std::string::npos);
    }
    // Either way the first session was stopped: its engine lost the connection and ended.
    auto ended = co_await engine.wait();
    EXPECT_TRUE(ended.has_value());

    // Only the low 16 bits of a port count.
    auto other = co_await free_port();
    // With a free port of 7000, say, this asks for 72536, whose low 16 bits are 7000 again.
    std::string args = R"({"attach":true,"listen":)" + std::to_string(65536 + other) + "}";
    auto wrapped = co_await call(state, "debug_start", args.c_str());
    EXPECT_NE(text_of(wrapped).find("on port " + std::to_string(other) + " (attach)"), std::string::npos)
        << text_of(wrapped);

    // A start that fails leaves no session behind.
    auto busy = co_await DebugHost::bind("z", 0, std::nullopt);
    CO_ASSERT_TRUE(busy.has_value());
    // Port 0 let the system choose, so the number is read back from the host, which keeps it taken
    // while the start below tries to bind it.
    std::string taken = R"({"attach":true,"listen":)" + std::to_string((*busy)->port()) + "}";
    auto failed = co_await call(state, "debug_start", taken.c_str());
    EXPECT_FALSE(failed.has_value());
    // The session on the wrapped port is gone too: a start stops the running session even if its
    // own bind then fails.
    EXPECT_EQ(text_of(co_await call(state, "debug_stop")), "No session was running.");
    (*busy)->shutdown();
    // Comes after shutdown(), and waits for the serving task so that it isn't still at work when
    // the coroutine ends.
    co_await (*busy)->join_serve_task();
  }());
  testing::internal::GetCapturedStderr();
}

TEST(McpTools, LaunchedSessionStartsTheProjectsNativeEngine) {
  test::TempDir dir;
  auto record = dir.path() / "argv.txt";
  // The setting gives the fake engine the file to write its command line to, which is read back
  // once the session is over.
  test::write_engine_project(dir.path() / "game", {{"FAKE_ENGINE_RECORD", record.string()}});
  testing::internal::CaptureStderr();
  // dir is reached through the lambda object, a temporary that lives until this statement ends, so
  // the coroutine has to finish inside run_async.
  run_async([&]() -> asio::awaitable<void> {
    auto state = make_mcp_state();
    // headless is a string here and so counts as absent; the session still starts headless, which
    // is the default.
    std::string args = R"({"projectRoot":")" + (dir.path() / "game").string() + R"(","entry":"","headless":"no"})";
    EXPECT_EQ(text_of(co_await call(state, "debug_start", args.c_str())), "Engine started (native, headless).");
    // Position 0 means the text starts with this; the ids that follow are left unchecked.
    EXPECT_EQ(text_of(co_await call(state, "debug_eval", R"({"code":"7"})")).find("{\n  \"code\": \"7\""), 0u);
    EXPECT_EQ(text_of(co_await call(state, "debug_stop")), "Session stopped.");
  }());
  testing::internal::GetCapturedStderr();
  // The record holds one argument per line, so an empty value shows as an empty line after
  // --entry.
  std::string argv = dir.read(record);
  // An empty entry is passed on as empty, not left out.
  EXPECT_NE(argv.find("--entry\n\n"), std::string::npos) << argv;
  EXPECT_NE(argv.find("--headless"), std::string::npos) << argv;
}

TEST(McpTools, LaunchedSessionWithoutAProjectFails) {
  test::TempDir dir;
  // The project search starts at the working directory and goes up, so the test moves to a fresh
  // directory; it relies on no index.json lying above that. Declared after dir, this is destroyed
  // first.
  test::ScopedCwd cwd(dir.path());
  run_async([]() -> asio::awaitable<void> {
    auto state = make_mcp_state();
    // attach has to be the boolean true. The string "true" counts as absent, so this becomes a
    // launch and needs a project.
    EXPECT_EQ(text_of(co_await call(state, "debug_start", R"({"attach":"true"})")),
              "error: Could not find a Kivo project (no index.json in this directory or above it). Pass projectRoot "
              "to point at one.");
    // The failed launch left no session in the state.
    EXPECT_EQ(text_of(co_await call(state, "debug_stop")), "No session was running.");
  }());
}

}  // namespace
}  // namespace kivo
