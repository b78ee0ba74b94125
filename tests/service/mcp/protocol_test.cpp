/*
 * Feeds single JSON-RPC messages to mcp_reply_for and compares the compact text of the reply, so
 * key order and number form count too. Exchange stands in for the tool side: it records what the
 * protocol layer passes on and answers with a result the test sets beforehand. The tests thereby
 * see both what goes back to the client and whether a tool was run at all.
 */
#include "service/mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::run_async;

// The reply line for `message` (empty when none), with a tool caller that
// records its calls and answers with `tool_result`.
struct Exchange {
  std::vector<std::pair<std::string, std::string>> calls;  // name, compact arguments
  // What the next calls answer, success or failure; a test sets it before reply() and it stays
  // until set again.
  Result<json::Value> tool_result = json::Value::object();

  std::string reply(const char* message) {
    // The caller writes to this object's calls, so the Exchange has to outlive the coroutine that
    // uses it.
    McpToolCaller caller = [this](std::string name, json::Value arguments) -> boost::asio::awaitable<Result<json::Value>> {
      calls.emplace_back(name, json::to_compact(arguments));
      co_return tool_result;
    };
    std::string out;
    // The lambda has no captures and takes everything as parameters, which are kept in the
    // coroutine frame; captures would live in the temporary lambda object instead. The answer
    // comes back through o, which points at the local out, so the coroutine has to be done before
    // out is returned.
    run_async([](json::Value m, McpToolCaller c, std::string* o) -> boost::asio::awaitable<void> {
      auto r = co_await mcp_reply_for(std::move(m), std::move(c));
      if (r) *o = json::to_compact(*r);
    }(json::parse(message).value(), caller, &out));
    return out;
  }
};

// The id comes back as it was sent, be it a string, a fraction or an object, and a request without
// "jsonrpc" is still answered. A protocolVersion given as a string is echoed even when it is not a
// supported one, such as 1999-01-01; a number or a missing one gives 2026-07-28. A method or tool
// name that is missing or no string counts as the empty name, hence the messages that end in a
// colon and a space.
TEST(McpProtocol, MethodsAnswerWithTheirEnvelopesInKeyOrder) {
  struct Case {
    const char* message;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":"x-1","method":"ping","params":[1]})", R"({"jsonrpc":"2.0","id":"x-1","result":{}})"},
      {R"({"id":2.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
      {R"({"id":{"a":[1]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"a":[1]},"result":{}})"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{}}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},"serverInfo":{"name":"kivo","version":"0.12.0"}}})"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"1999-01-01","capabilities":{"tools":{}},"serverInfo":{"name":"kivo","version":"0.12.0"}}})"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":20250326}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2026-07-28","capabilities":{"tools":{}},"serverInfo":{"name":"kivo","version":"0.12.0"}}})"},
      {R"({"id":1,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2026-07-28","capabilities":{"tools":{}},"serverInfo":{"name":"kivo","version":"0.12.0"}}})"},
      {R"({"id":3,"method":"server/discover"})",
       R"({"jsonrpc":"2.0","id":3,"result":{"resultType":"complete","supportedVersions":["2026-07-28","2025-06-18","2025-03-26","2024-11-05"],"capabilities":{"tools":{}},"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"kivo","version":"0.12.0"}}}})"},
      {R"({"id":4})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"id":4,"method":7})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"id":4,"method":"PING"})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: PING"}})"},
      {R"({"id":5,"method":"tools/call"})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: "}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":3}})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: "}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"rm_rf"}})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: rm_rf"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Exchange x;
    EXPECT_EQ(x.reply(c.message), c.reply);
    // An unknown tool name is turned down with -32602 before the caller is reached.
    EXPECT_TRUE(x.calls.empty());
  }
}

// A null id counts as no id, and that silences errors as well: an unknown method or tool goes
// unanswered. Methods under notifications/ stay silent even with an id of 9. An array is not
// unpacked into its messages, so the ping inside it gets no reply.
TEST(McpProtocol, NoReplyWithoutAnIdOrForNotifications) {
  const char* silent[] = {
      R"({"method":"ping"})",
      R"({"id":null,"method":"ping"})",
      R"({"id":null,"method":"no/such"})",
      R"({"method":"tools/call","params":{"name":"nope"}})",
      R"({"id":9,"method":"notifications/initialized"})",
      R"({"id":9,"method":"notifications/cancelled","params":{"requestId":1}})",
      R"([{"id":1,"method":"ping"}])",
      R"("ping")",
      R"(17)",
  };
  for (const char* m : silent) {
    SCOPED_TRACE(m);
    Exchange x;
    EXPECT_EQ(x.reply(m), "");
  }
}

TEST(McpProtocol, ToolsListHoldsTheCatalogueAndIgnoresTheCursor) {
  Exchange x;
  auto reply = json::parse(x.reply(R"({"id":1,"method":"tools/list","params":{"cursor":"abc"}})")).value();
  // One key means tools stands alone: the whole catalogue goes out in one reply, with no cursor
  // for a next page.
  ASSERT_EQ(reply["result"].size(), 1u);
  EXPECT_EQ(reply["result"]["tools"].size(), 13u);
}

TEST(McpProtocol, ToolCallPassesArgumentsAndWrapsFailures) {
  Exchange x;
  // A successful tool result becomes the "result" member as it is, with nothing wrapped around it.
  x.tool_result = json::parse(R"({"content":[{"type":"text","text":"ok"}]})").value();
  EXPECT_EQ(x.reply(R"({"id":1,"method":"tools/call","params":{"name":"debug_state"}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"ok"}]}})");
  // An explicit null reaches the tool as null; only arguments that are left out become {}, as the
  // first call shows.
  x.reply(R"({"id":2,"method":"tools/call","params":{"name":"debug_eval","arguments":null}})");
  x.reply(R"({"id":3,"method":"tools/call","params":{"name":"debug_key","arguments":{"b":1,"a":2}}})");
  // Carried out without an id too; only the answer is left out.
  EXPECT_EQ(x.reply(R"({"method":"tools/call","params":{"name":"debug_stop","arguments":[]}})"), "");
  // Has to stop the test on a mismatch, as the lines below index calls up to 3.
  ASSERT_EQ(x.calls.size(), 4u);
  EXPECT_EQ(x.calls[0], (std::pair<std::string, std::string>{"debug_state", "{}"}));
  EXPECT_EQ(x.calls[1], (std::pair<std::string, std::string>{"debug_eval", "null"}));
  EXPECT_EQ(x.calls[2], (std::pair<std::string, std::string>{"debug_key", R"({"b":1,"a":2})"}));
  EXPECT_EQ(x.calls[3], (std::pair<std::string, std::string>{"debug_stop", "[]"}));

  // A failed tool is still a JSON-RPC result, marked isError, not an "error" member. Its text is
  // the outermost context alone: "inner cause" does not reach the client.
  x.tool_result = std::unexpected(Error("inner cause").context("Engine said \"no\"\nat line 2"));
  EXPECT_EQ(x.reply(R"({"id":7,"method":"tools/call","params":{"name":"debug_state"}})"),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Engine said \"no\"\nat line 2"}],"isError":true}})");
}

TEST(McpProtocol, RepliesKeepNonAsciiTextAsUtf8) {
  Exchange x;
  x.tool_result = std::unexpected(Error("节点 «7» ✓"));
  EXPECT_EQ(x.reply(R"({"id":"é","method":"tools/call","params":{"name":"debug_state"}})"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"é\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"节点 «7» ✓\"}],"
            "\"isError\":true}}");
}

}  // namespace
}  // namespace kivo
