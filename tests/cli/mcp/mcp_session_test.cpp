// The mcp command with a debug session that the fake engine joins: replies in
// the order the engine answers, and a reply still written after the input ended.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "service/util/json.hpp"
#include "support/engine_project.hpp"
#include "support/pipe_process.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo::test {
namespace {

std::string eval_call(int id, const std::string& code) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"debug_eval","arguments":{"code":")" + code + "\"}}}\n";
}

// Start an attach session on a free port through `mcp` and return its endpoint URL.
std::string start_attach_session(PipeProcess& mcp) {
  mcp.write(R"({"jsonrpc":"2.0","id":"start","method":"tools/call","params":{"name":"debug_start","arguments":{"attach":true,"listen":0}}})"
            "\n");
  auto line = mcp.read_line();
  if (!line) return {};
  std::smatch m;
  if (!std::regex_search(*line, m, std::regex("KIVO_ENGINE_DEBUG_WS=(ws://[^\\\\]+)\\\\n"))) return {};
  return m[1];
}

// The id and the first text of a tools/call reply line.
std::pair<std::string, std::string> id_and_text(const std::optional<std::string>& line) {
  if (!line) return {"<none>", ""};
  auto reply = json::parse(*line);
  if (!reply) return {"<unreadable>", *line};
  return {json::to_compact((*reply)["id"]), (*reply)["result"]["content"][0]["text"].get<std::string>()};
}

TEST(McpCommandSession, TwoCallsAnsweredInReverseOrderComeBackInReverseOrder) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  std::string url = start_attach_session(mcp);
  ASSERT_FALSE(url.empty()) << mcp.error_text();
  auto engine = start_fake_engine(url, {"--fake-hold=2"});
  mcp.write(eval_call(1, "first") + eval_call(2, "second"));
  // The two handlers race to the engine, which holds both requests and then
  // answers the later one first: whichever call reached it second is answered first.
  auto [id_a, text_a] = id_and_text(mcp.read_line());
  auto [id_b, text_b] = id_and_text(mcp.read_line());
  auto code_for = [](const std::string& id) { return id == "1" ? "first" : "second"; };
  EXPECT_NE(text_a.find(std::string("\"code\": \"") + code_for(id_a) + "\""), std::string::npos) << text_a;
  EXPECT_NE(text_b.find(std::string("\"code\": \"") + code_for(id_b) + "\""), std::string::npos) << text_b;
  EXPECT_NE(id_a, id_b);
  auto request_id = [](const std::string& text) {
    std::smatch m;
    std::regex_search(text, m, std::regex("\"requestId\": (\\d+)"));
    return std::stoi(m[1]);
  };
  EXPECT_GT(request_id(text_a), request_id(text_b));
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(mcp.rest_of_output(), "");
  engine.kill();
}

TEST(McpCommandSession, EndOfInputDuringASlowCallStillAnswersItBeforeExitingZero) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  std::string url = start_attach_session(mcp);
  ASSERT_FALSE(url.empty()) << mcp.error_text();
  auto engine = start_fake_engine(url, {"--fake-delay-ms=400"});
  mcp.write(eval_call(7, "slow"));
  mcp.close_input();
  auto [id, text] = id_and_text(mcp.read_line());
  EXPECT_EQ(id, "7");
  EXPECT_NE(text.find("\"code\": \"slow\""), std::string::npos) << text;
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(mcp.rest_of_output(), "");
  engine.kill();
}

TEST(McpCommandSession, AReplyTheHostCannotReadFailsTheCallAndTheInputsEndStillEndsTheServer) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  std::string url = start_attach_session(mcp);
  ASSERT_FALSE(url.empty()) << mcp.error_text();
  // A cut emoji, as a browser's JSON.stringify writes it.
  auto engine = start_fake_engine(url, {R"(--fake-raw-reply={"type":"engine:eval","requestId":$requestId,"value":"\ud83d"})"});
  mcp.write(eval_call(5, "cut"));
  auto line = mcp.read_line();
  ASSERT_TRUE(line.has_value());
  auto reply = json::parse(*line);
  ASSERT_TRUE(reply.has_value()) << *line;
  EXPECT_EQ((*reply)["id"], 5);
  EXPECT_EQ((*reply)["result"]["isError"], true);
  std::string text = (*reply)["result"]["content"][0]["text"].get<std::string>();
  EXPECT_EQ(text.rfind("The engine's reply could not be read: ", 0), 0u) << text;
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(mcp.rest_of_output(), "");
  engine.kill();
}

TEST(McpCommandSession, CtrlCWhileACallWaitsLetsItFinishThenExitsZero) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  std::string url = start_attach_session(mcp);
  ASSERT_FALSE(url.empty()) << mcp.error_text();
  TempDir dir;
  auto requests = dir.path() / "requests";
  auto engine = start_fake_engine(url, {"--fake-delay-ms=500", "--fake-requests-file=" + requests.string()});
  mcp.write(eval_call(3, "interrupted"));
  // The interrupt comes once the call has reached the engine.
  ASSERT_TRUE(test::wait_for([&] { return dir.read(requests).find("interrupted") != std::string::npos; }));
  // Once the interrupt has been seen, later lines are no longer taken: the
  // reader lets go of its watch on the input, a copy of the descriptor.
  const auto input = std::filesystem::read_symlink("/proc/" + std::to_string(mcp.pid()) + "/fd/0").string();
  auto input_copies = [&] { return std::ranges::count(test::descriptor_targets(mcp.pid()), input); };
  ASSERT_EQ(input_copies(), 2);
  mcp.signal(SIGINT);
  ASSERT_TRUE(test::wait_for([&] { return input_copies() == 1; }));
  mcp.write(eval_call(4, "after the interrupt"));
  auto [id, text] = id_and_text(mcp.read_line());
  EXPECT_EQ(id, "3");
  EXPECT_NE(text.find("\"code\": \"interrupted\""), std::string::npos) << text;
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(mcp.rest_of_output(), "");
  engine.kill();
}

TEST(McpCommandSession, StartWithoutArgumentsLaunchesTheProjectsEngineAndCallsMeanwhileWaitForIt) {
  TempDir dir;
  // The engine reports readiness a little after its hello.
  write_engine_project(dir.path(), {{"FAKE_ENGINE_HELLO", "later"}, {"FAKE_ENGINE_READY_DELAY_MS", "800"}});
  PipeProcessOptions options;
  options.cwd = dir.path();
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"}, options);
  mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_start"}})"
            "\n");
  // Once the engine has said hello, debug_start waits for its readiness; a call
  // that arrives now finds the new session and waits for readiness too.
  ASSERT_TRUE(test::wait_for([&] { return mcp.error_text().find("info: Engine connected: ") != std::string::npos; }))
      << mcp.error_text();
  // The hello is reported a moment before debug_start stores the session: a
  // call that comes in between finds none and is sent again.
  const std::string no_session = "No session is running. Call debug_start first.";
  int eval_id = 2;
  mcp.write(eval_call(eval_id, "early"));
  std::map<std::string, std::string> replies;
  while (!replies.count("1") || !replies.count(std::to_string(eval_id))) {
    auto [id, text] = id_and_text(mcp.read_line());
    ASSERT_NE(id, "<none>") << mcp.error_text();
    replies[id] = text;
    if (id == std::to_string(eval_id) && text == no_session && !replies.count("1") && eval_id < 1000)
      mcp.write(eval_call(++eval_id, "early"));
  }
  EXPECT_EQ(replies["1"], "Engine started (native, headless).");
  auto& early = replies[std::to_string(eval_id)];
  EXPECT_NE(early.find("\"code\": \"early\""), std::string::npos) << early;
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
}

TEST(McpCommandSession, EvalShowsIntegersAsReceivedAndOtherNumbersInShortestForm) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  std::string url = start_attach_session(mcp);
  ASSERT_FALSE(url.empty()) << mcp.error_text();
  auto numbers = engine_numbers();
  auto engine = start_fake_engine(url, {"--fake-raw-reply=" + numbers.raw_reply});
  mcp.write(eval_call(1, "numbers"));
  auto [id, text] = id_and_text(mcp.read_line());
  EXPECT_EQ(id, "1");
  EXPECT_EQ(text, numbers.shown);
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  engine.kill();
}

// SIGKILL is what a client sends when the server does not end soon enough.
TEST(McpCommandSession, AStopSignalCancelsAStartThatWaitsForItsEngineAndAKillTakesTheEngineWithIt) {
  for (int stop : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(stop);
    TempDir dir;
    auto pid_file = dir.path() / "engine.pid";
    // The engine starts but never says hello: debug_start would wait a minute.
    write_engine_project(dir.path(), {{"FAKE_ENGINE_HELLO", "none"}, {"FAKE_ENGINE_PID_FILE", pid_file.string()}});
    PipeProcessOptions options;
    options.cwd = dir.path();
    PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"}, options);
    mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_start"}})"
              "\n");
    ASSERT_TRUE(wait_for_file(pid_file)) << mcp.error_text();
    pid_t engine = std::stoi(dir.read(pid_file));
    mcp.signal(stop);
    if (stop == SIGKILL) {
      EXPECT_EQ(mcp.wait(), -1);
    } else {
      auto line = mcp.read_line();
      ASSERT_TRUE(line.has_value()) << mcp.error_text();
      auto reply = json::parse(*line);
      ASSERT_TRUE(reply.has_value()) << *line;
      EXPECT_EQ((*reply)["id"], 1);
      EXPECT_EQ((*reply)["result"]["isError"], true);
      EXPECT_EQ((*reply)["result"]["content"][0]["text"], "debug_start was cancelled: the MCP server is stopping.");
      EXPECT_EQ(mcp.wait(), 0);
    }
    // The session was stopped with the server, or the engine died with it.
    EXPECT_TRUE(test::wait_for([&] { return test::process_gone(engine); }));
  }
}

TEST(McpCommandSession, ASecondStopSignalEndsTheServerAtOnce) {
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  std::string url = start_attach_session(mcp);
  ASSERT_FALSE(url.empty()) << mcp.error_text();
  TempDir dir;
  auto requests = dir.path() / "requests";
  // The engine holds the call until a second one comes, which never does.
  auto engine = start_fake_engine(url, {"--fake-hold=2", "--fake-requests-file=" + requests.string()});
  mcp.write(eval_call(3, "held"));
  ASSERT_TRUE(test::wait_for([&] { return dir.read(requests).find("held") != std::string::npos; }));
  // The first signal lets the call finish, which never comes; the second ends
  // the server. Two different signals, so that the system cannot merge them.
  mcp.signal(SIGTERM);
  mcp.signal(SIGINT);
  int status = mcp.wait();
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
  EXPECT_EQ(mcp.rest_of_output(), "");
  engine.kill();
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

TEST(McpCommandSession, WebSessionReportsThePageOnceTheEngineHasJoined) {
  TempDir dir;
  write_engine_project(dir.path());
  dir.write(".kivo/engine/1.0.0/web-universal/index.html", "<p>web engine</p>");
  PipeProcessOptions options;
  options.cwd = dir.path();
  PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"}, options);
  // Port 0 lets the system choose the web server's port, so parallel tests never clash.
  mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_start","arguments":{"web":true,"port":0}}})"
            "\n");
  // The page line comes while the call still waits for an engine; the engine
  // a browser would start is played by the fake engine, pointed at the page's endpoint.
  std::smatch m;
  std::string err;
  ASSERT_TRUE(test::wait_for([&] {
    err = mcp.error_text();
    return std::regex_search(err, m, std::regex("info: Open this page to start the engine: (\\S+)\n"));
  })) << err;
  std::string page = m[1];
  std::smatch q;
  ASSERT_TRUE(std::regex_search(page, q, std::regex("engineDebugWsUrl=([^&]+)")));
  auto engine = start_fake_engine(percent_decode(q[1]));
  auto [id, text] = id_and_text(mcp.read_line());
  EXPECT_EQ(id, "1");
  EXPECT_EQ(text, "Engine started (web).\nOpen this page to run it: " + page);
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  engine.kill();
}

}  // namespace
}  // namespace kivo::test
