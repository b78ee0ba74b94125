// The mcp command end to end over pipes: what reaches standard output and
// standard error for each kind of input line, and how the server ends.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pipe_process.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

// Runs the mcp command as a child process and compares its exit code, standard output and standard
// error with exact text. Tests that can hand over their whole input at once go through run_mcp and
// look at the finished output; those that need a file or a pipe left open use PipeProcess.
// Expected replies are built with ping_reply, and sorted_lines is applied to both sides where
// several replies may leave in any order. The ready line below is the whole of standard error when
// no input line is refused.
constexpr const char* k_ready = "info: Kivo MCP server ready on stdio.\n";

// The input ends right after the given text, so the server exits by itself; a test that must read
// a reply before writing more cannot use this.
ProgramResult run_mcp(const std::string& input) {
  ProgramOptions options;
  options.stdin_text = input;
  return run_program(KIVO_DEVTOOL_BIN, {"mcp"}, options);
}

// Replies leave as their handlers finish, so tests that send several at once
// compare the lines in sorted order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The condition sets nl before the step uses it, so each pass starts just after the last
  // newline. Empty lines stay as empty entries.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // Newlines are stripped above, so a missing last one would go unnoticed without this mark:
  // "a\nb" gives "a" and "b<no newline>", which differs from "a\nb\n".
  if (start < text.size()) lines.push_back(text.substr(start) + "<no newline>");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The id is pasted in as raw JSON, so a string id must bring its own quotes, while a number keeps
// its exact spelling.
std::string ping_reply(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"; }

TEST(McpCommand, EmptyInputWritesTheReadyLineAndExitsZero) {
  auto r = run_program(KIVO_DEVTOOL_BIN, {"mcp"});  // standard input is /dev/null
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, k_ready);
}

TEST(McpCommand, EachKindOfLineGetsItsReplyOrNone) {
  // Of these seventeen lines six get a reply, two get a warning, and the other nine pass without a
  // trace.
  std::string input =
      "\n"
      "   \t  \n"
      "\u00A0\u3000\n"                                             // Unicode white space only
      "{\"id\":1,\"method\":\"ping\"}\n"
      "not json at all\n"
      "{\"id\":2,\"method\":\"ping\"} {\"id\":3,\"method\":\"ping\"}\n"  // two documents on one line
      "[{\"id\":4,\"method\":\"ping\"}]\n"                          // a batch is not answered
      "\"ping\"\n"
      "{\"method\":\"ping\"}\n"
      "{\"id\":null,\"method\":\"ping\"}\n"
      "{\"id\":5,\"method\":\"notifications/initialized\"}\n"
      "{\"id\":6,\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":1}}\n"
      "{\"id\":7,\"method\":\"no/such/method\"}\n"
      "{\"id\":8,\"method\":\"tools/call\",\"params\":{\"name\":\"debug_nothing\"}}\n"
      "\u2003 {\"id\":\"nine\",\"method\":\"ping\"} \u00A0\r\n"          // trimmed, CR LF
      "{\"id\":10,\"method\":\"tools/call\",\"params\":{\"name\":\"debug_state\"}}\r\n"
      "{\"id\":11,\"method\":\"ping\"}";                           // the last line has no newline
  auto r = run_mcp(input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(sorted_lines(r.out),
            sorted_lines(ping_reply("1") + "\n" +
                         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: no/such/method"}})"
                         "\n" R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Unknown tool: debug_nothing"}})"
                         "\n" +
                         ping_reply("\"nine\"") + "\n" +
                         R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"No session is running. Call debug_start first."}],"isError":true}})"
                         "\n" +
                         ping_reply("11") + "\n"));
  // Not sorted: the warnings must come in input order. Valid JSON of the wrong shape, such as the
  // batch or the bare string, is dropped without one.
  EXPECT_EQ(r.err, std::string(k_ready) + "warn: Ignoring unreadable message: not json at all\n" +
                       "warn: Ignoring unreadable message: {\"id\":2,\"method\":\"ping\"} {\"id\":3,\"method\":\"ping\"}\n");
}

TEST(McpCommand, InvalidUtf8EndsTheInputLikeItsEnd) {
  // The byte C3 opens a two-byte sequence that 28 cannot continue. The ping before it is answered,
  // the one after it is not, and no warning is written.
  auto r = run_mcp("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"\xC3\x28\"}\n{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ping_reply("1") + "\n");
  EXPECT_EQ(r.err, k_ready);
}

TEST(McpCommand, ReadsAFileAsStandardInput) {
  TempDir dir;
  // The second request has no newline, so the end of the file must complete it.
  auto file = dir.write("requests.jsonl", "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}");
  PipeProcessOptions options;
  options.stdin_file = file;
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"}, options);
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(sorted_lines(mcp.rest_of_output()), sorted_lines(ping_reply("1") + "\n" + ping_reply("2") + "\n"));
}

TEST(McpCommand, RepliesWhileTheInputStaysOpenAndEndsOnCtrlC) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  mcp.write("{\"id\":1,\"method\":\"ping\"}\n");
  // Reading this reply before the next write shows that the server neither waits for more input
  // nor holds its output back.
  EXPECT_EQ(mcp.read_line(), ping_reply("1"));
  mcp.write("{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(mcp.read_line(), ping_reply("2"));
  // The input is still open here, so the exit can only come from the signal.
  mcp.signal(SIGINT);
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(mcp.rest_of_output(), "");
  EXPECT_EQ(mcp.error_text(), k_ready);
}

TEST(McpCommand, ALongLineIsReadWhole) {
  std::string big(200000, 'x');
  // The second message carries the long text as its id, which makes the reply line just as long as
  // the request.
  auto r = run_mcp("{\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"" + big + "\"}}\n{\"id\":\"" + big +
                   "\",\"method\":\"ping\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(sorted_lines(r.out), sorted_lines(ping_reply("1") + "\n" + ping_reply("\"" + big + "\"") + "\n"));
}

TEST(McpCommand, NumberIdsComeBackAsTheyWereWritten) {
  // Beyond 64 bits, or with a fraction or an exponent: a double would change the text.
  const char* ids[] = {"123456789012345678901234567890", "-98765432109876543210", "1.50", "1E2", "-0", "7"};
  std::string input, expected;
  for (const char* id : ids) {
    // The blanks around the id must not show up in the reply.
    input += std::string("{\"jsonrpc\":\"2.0\",\"id\": ") + id + " ,\"method\":\"ping\"}\n";
    expected += ping_reply(id) + "\n";
  }
  auto r = run_mcp(input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(sorted_lines(r.out), sorted_lines(expected));
}

TEST(McpCommand, DeeplyNestedMessagesAreAnsweredAndOnesBeyondTheBoundGetAnError) {
  // A ping whose params nest `depth` levels deep, the message's own object included.
  auto ping = [](const std::string& id, std::size_t depth) {
    // The message object is one level, so the arrays supply depth - 1: a depth of 1000 means 999
    // brackets. The depth must be at least 1, or the unsigned subtraction wraps.
    return R"({"id":)" + id + R"(,"method":"ping","params":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}\n";
  };
  // Begins after the id, so that each case can put its own in front.
  const std::string too_deep = R"(,"error":{"code":-32700,"message":"Message nested more than 1000 levels deep."}})";
  struct Case {
    std::string line;
    std::string reply;  // empty: none
  };
  const Case cases[] = {
      {ping("1", 128), ping_reply("1")},
      {ping("2", 200), ping_reply("2")},
      {ping("3", 1000), ping_reply("3")},
      {ping("4", 1001), R"({"jsonrpc":"2.0","id":4)" + too_deep},
      {ping("\"five\"", 100000), R"({"jsonrpc":"2.0","id":"five")" + too_deep},
      {ping("6.50", 100000), R"({"jsonrpc":"2.0","id":6.50)" + too_deep},  // the id as it was written
      // No id, or a line that is not JSON after all: no reply.
      {R"({"method":"ping","params":)" + std::string(100000, '[') + std::string(100000, ']') + "}\n", ""},
      {R"({"id":7,"method":"ping","params":)" + std::string(100000, '[') + "}\n", ""},
  };
  for (const auto& c : cases) {
    // Cut short because some of these lines are about 200,000 characters long.
    SCOPED_TRACE(c.line.substr(0, 60));
    auto r = run_mcp(c.line);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.reply.empty() ? "" : c.reply + "\n");
    // Reply and warning exclude each other: the warning must appear exactly when no reply is
    // expected.
    EXPECT_EQ(r.err.find("Ignoring unreadable message") != std::string::npos, c.reply.empty());
  }
}

TEST(McpCommand, AHundredMebibyteLineIsReadWhole) {
  std::string line = "{\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"";
  line.append(100u << 20, 'x');
  line += "\"}}\n";
  // The short ping behind the 104,857,600 padding bytes shows that reading resumes at the right
  // place.
  auto r = run_mcp(line + "{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(sorted_lines(r.out), sorted_lines(ping_reply("1") + "\n" + ping_reply("2") + "\n"));
}

}  // namespace
}  // namespace kivo::test
