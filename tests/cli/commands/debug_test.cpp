// The `debug` commands of the built kivo-devtool against the fake engine, in
// native mode (the fake placed as the project's engine) and attach mode.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "service/util/json.hpp"
#include "support/engine_project.hpp"
#include "support/pipe_process.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// Gives every test its own project folder. root is built from dir, so dir has to be declared
// first. The project exists before a test body starts, which lets a test remove parts of it before
// running a command.
struct DebugCli : testing::Test {
  test::TempDir dir;
  fs::path root = dir.path() / "game";
  void SetUp() override { test::write_engine_project(root); }

  // Runs a `debug` command to its end inside the project, with env for steering the fake engine.
  // Tests that must read output or send a signal while the command is still running use
  // PipeProcess instead.
  test::ProgramResult debug(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin(), "debug");
    test::ProgramOptions options;
    options.cwd = root;
    options.env = std::move(env);
    options.timeout = std::chrono::seconds(30);
    return test::run_program(KIVO_DEVTOOL_BIN, args, options);
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Signal 0 delivers nothing and just checks that the pid exists. An ended child that has not been
// reaped still exists, so a false result means the process is gone completely.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(DebugCli, StatePrintsTheReplyAndReportsOnStandardError) {
  auto r = debug({"state"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto reply = json::parse(r.out);
  ASSERT_TRUE(reply.has_value()) << r.out;
  EXPECT_EQ((*reply)["scene"], "title");
  // Printing the parsed reply again must give the same bytes, so standard output holds the pretty
  // form and nothing else.
  EXPECT_EQ(r.out, json::to_pretty(*reply));
  EXPECT_EQ((*reply)["request"]["requestId"], 1);
  EXPECT_TRUE(contains(r.err, "info: Debug endpoint listening on port ")) << r.err;
  EXPECT_TRUE(contains(r.err, "info: Starting native engine: " + (root / ".kivo/engine/1.0.0").string())) << r.err;
  EXPECT_TRUE(contains(r.err, "info: Engine connected: linux-amd64 1.0.0 (entry http://localhost:6020/index.json)\n"))
      << r.err;
  // Its standard output, relayed; the line and its line feed are two writes, so
  // another line may come between them.
  EXPECT_TRUE(contains(r.err, "fake engine connected")) << r.err;
}

TEST_F(DebugCli, EvalSendsTheCodeAndPrintsValueReprOrUndefined) {
  auto r = debug({"eval", "1+1", "--eval-timeout", "250"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With no canned reply, the value that comes back is the request itself, so the output shows
  // what was sent. The session id is read from it and put into the expected text, which also fixes
  // the order of the keys.
  auto sent = json::parse(r.out);
  ASSERT_TRUE(sent.has_value()) << r.out;
  std::string sid = (*sent)["sessionId"].get<std::string>();
  EXPECT_EQ(json::to_compact(*sent),
            R"({"code":"1+1","timeoutMs":250,"type":"engine:eval","requestId":1,"sessionId":")" + sid + "\"}");

  // A null value still counts as a value and prints null. With the value absent, a string repr is
  // printed without quotes, and a repr of another type, here 3, gives undefined.
  struct Case {
    const char* replies;
    const char* out;
    bool warns;
  };
  const Case cases[] = {
      {R"({"engine:eval":{"value":null}})", "null\n", false},
      {R"({"engine:eval":{"value":"<absent>","repr":"[Function f]"}})", "[Function f]\n", false},
      {R"({"engine:eval":{"value":"<absent>","repr":3}})", "undefined\n", false},
      {R"({"engine:eval":{"value":[1,2.5],"truncated":true}})", "[\n  1,\n  2.5\n]\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies);
    auto e = debug({"eval", "x"}, {{"FAKE_ENGINE_REPLIES", c.replies}});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    EXPECT_EQ(e.out, c.out);
    // Comparing with warns checks both ways: the first three cases must not print the warning.
    EXPECT_EQ(contains(e.err, "warn: Result exceeded the size limit and is only shown in short form.\n"), c.warns);
  }
}

TEST_F(DebugCli, EvalShowsIntegersAsReceivedAndOtherNumbersInShortestForm) {
  auto numbers = test::engine_numbers();
  auto r = debug({"eval", "x"}, {{"FAKE_ENGINE_RAW_REPLY", numbers.raw_reply}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, numbers.shown + "\n");
  // The same numbers in a node's properties.
  auto p = debug({"props", "7"}, {{"FAKE_ENGINE_RAW_REPLY", R"({"type":"engine:props","requestId":$requestId,"node":{"id":7,"big":)"
                                                                 R"(123456789012345678901234567890,"zero":-0}})"}});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  // The 30-digit integer fits neither 64 bits nor a double exactly, and -0 would lose its sign as
  // an integer, so both show that the digits are printed as received.
  EXPECT_EQ(p.out, "{\n  \"id\": 7,\n  \"big\": 123456789012345678901234567890,\n  \"zero\": -0\n}\n");
}

TEST_F(DebugCli, AnErrorReplyFailsWithMessageAndStack) {
  auto r = debug({"eval", "x"},
                 {{"FAKE_ENGINE_REPLIES", R"({"engine:eval":{"type":"engine:eval:error","message":"boom","stack":"at x"}})"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The stack follows the message on a line of its own, without a prefix.
  EXPECT_TRUE(contains(r.err, "error: boom\nat x\n")) << r.err;
}

TEST_F(DebugCli, AReplyTheHostCannotReadFailsTheCommandAtOnce) {
  // The first reply has no valid UTF-8 form, and 1e400 is above the largest double, about 1.8e308.
  const char* replies[] = {
      R"({"type":"engine:eval","requestId":$requestId,"value":"\ud800"})",  // a lone surrogate
      R"({"type":"engine:eval","requestId":$requestId,"value":1e400})",
  };
  for (const char* reply : replies) {
    auto r = debug({"eval", "x"}, {{"FAKE_ENGINE_RAW_REPLY", reply}});
    EXPECT_EQ(r.exit_code, 1) << reply;
    EXPECT_EQ(r.out, "") << reply;
    EXPECT_TRUE(contains(r.err, "error: The engine's reply could not be read: ")) << r.err;
  }
}

TEST_F(DebugCli, LogsPrintsEntriesWithoutWaitingForReadiness) {
  // With the plain hello the engine connects but does not become ready. `state` would keep waiting
  // here, while `logs` has to answer.
  auto r = debug({"logs", "--level", "warn", "--limit", "5", "--since", "9"},
                 {{"FAKE_ENGINE_HELLO", "plain"},
                  {"FAKE_ENGINE_REPLIES", R"({"engine:logs":{"entries":[
                      {"seq":1,"level":"info","target":"app","message":"started","timestampMs":1500},
                      {"seq":"bad"},
                      {"seq":2,"level":"warn","target":"audio","message":"no device","timestampMs":86399999}]}})"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 1500 ms is 00:00:01.500, and 86399999 ms is one millisecond short of 24 hours. The entry with
  // a text seq is skipped without failing the rest. The info entry is printed despite `--level
  // warn`, because the level is passed on in the request and not applied again to the reply.
  EXPECT_EQ(r.out, "00:00:01.500 INFO app: started\n23:59:59.999 WARN audio: no device\n");
  EXPECT_TRUE(contains(r.err, R"(request {"level":"warn","limit":5,"sinceSeq":9,"subscribe":false,"type":"engine:logs")"))
      << r.err;
}

TEST_F(DebugCli, LogsFollowPrintsOnlyNewerEntriesAndEndsOnCtrlC) {
  auto pid_file = dir.path() / "engine.pid";
  test::PipeProcessOptions options;
  options.cwd = root;
  // The canned fields are laid over the fake's default reply, so naming just `dropped` leaves its
  // two entries to be printed first. Of the pushed entries, seq 2 and seq 0 are not newer than
  // those, which leaves seq 3 as the third line.
  options.env = {{"FAKE_ENGINE_PID_FILE", pid_file.string()},
                 {"FAKE_ENGINE_REPLIES", R"({"engine:logs":{"dropped":4}})"},
                 {"FAKE_ENGINE_PUSH_LOGS", R"([
                     {"seq":2,"level":"info","target":"app","message":"again","timestampMs":0},
                     {"seq":0,"level":"info","target":"app","message":"zero","timestampMs":0},
                     {"seq":3,"level":"debug","target":"app","message":"new","timestampMs":0}])"}};
  test::PipeProcess devtool(KIVO_DEVTOOL_BIN, {"debug", "logs", "-f"}, options);
  EXPECT_EQ(devtool.read_line(), "00:00:01.500 INFO app: started");
  EXPECT_EQ(devtool.read_line(), "23:59:59.999 WARN audio: no device");
  EXPECT_EQ(devtool.read_line(), "00:00:00.000 DEBUG app: new");
  // Read after the pushed entry has arrived, by which time both messages must have been written.
  auto err = devtool.error_text();
  // In this order; the engine's own relayed output may come between the two lines.
  auto dropped = err.find("warn: 4 earlier entries were dropped.\n");
  auto following = err.find("info: Following. Press Ctrl+C to stop.\n");
  EXPECT_NE(dropped, std::string::npos) << err;
  EXPECT_NE(following, std::string::npos) << err;
  EXPECT_LT(dropped, following) << err;
  EXPECT_TRUE(contains(err, R"("subscribe":true)")) << err;
  ASSERT_TRUE(test::wait_for_file(pid_file));
  pid_t engine = 0;
  std::ifstream(pid_file) >> engine;
  // Guards the checks below as well as the read: kill with pid 0 addresses the caller's own
  // process group and would report a live process.
  ASSERT_GT(engine, 0);
  EXPECT_TRUE(process_alive(engine));
  devtool.signal(SIGINT);
  // Ctrl+C is the normal way to leave a followed log, so the status is 0, unlike the 130 of a
  // command interrupted while it waits.
  EXPECT_EQ(devtool.wait(), 0);
  EXPECT_EQ(devtool.rest_of_output(), "");
  // The engine was killed and reaped with the session.
  EXPECT_FALSE(process_alive(engine));
}

TEST_F(DebugCli, LogsFollowEndsWithTheSessionWhenItsOutputIsClosed) {
  // Closed once three lines are read (then nothing more comes to be written),
  // or before any is (then the first entries fail to be written).
  for (int wanted : {3, 0}) {
    SCOPED_TRACE(wanted);
    // A separate pid file per pass, so the second pass cannot read the pid left by the first.
    auto pid_file = dir.path() / ("engine-" + std::to_string(wanted) + ".pid");
    test::PipeProcessOptions options;
    options.cwd = root;
    options.env = {{"FAKE_ENGINE_PID_FILE", pid_file.string()},
                   {"FAKE_ENGINE_PUSH_LOGS",
                    R"([{"seq":3,"level":"info","target":"app","message":"new","timestampMs":0}])"}};
    test::PipeProcess devtool(KIVO_DEVTOOL_BIN, {"debug", "logs", "--follow"}, options);
    // Awaited before the output is closed, since the session may end right after that, before the
    // engine has written its pid.
    ASSERT_TRUE(test::wait_for_file(pid_file));
    for (int i = 0; i < wanted; ++i) EXPECT_TRUE(devtool.read_line()) << devtool.error_text();
    devtool.close_output();
    pid_t engine = 0;
    std::ifstream(pid_file) >> engine;
    ASSERT_GT(engine, 0);
    // A reader that goes away counts as an ordinary end, so the status is 0 in both passes.
    EXPECT_EQ(devtool.wait(std::chrono::seconds(30)), 0) << devtool.error_text();
    // The engine was stopped with the session.
    EXPECT_FALSE(process_alive(engine));
  }
}

TEST_F(DebugCli, LogsFollowEndsWhenTheEngineExits) {
  // The engine ends by itself after 300 ms. For a followed log that is a normal end with status 0,
  // whereas a command still waiting for readiness fails with 1.
  auto r = debug({"logs", "--follow"}, {{"FAKE_ENGINE_EXIT_AFTER_MS", "300"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "info: Following. Press Ctrl+C to stop.\n")) << r.err;
}

TEST_F(DebugCli, CtrlCWhileWaitingStopsTheEngine) {
  auto pid_file = dir.path() / "engine.pid";
  test::PipeProcessOptions options;
  options.cwd = root;
  options.env = {{"FAKE_ENGINE_PID_FILE", pid_file.string()}, {"FAKE_ENGINE_HELLO", "plain"}};
  test::PipeProcess devtool(KIVO_DEVTOOL_BIN, {"debug", "state"}, options);
  // The plain hello keeps `state` waiting for readiness. The signal is held back until the
  // connection is reported, so that it lands in that wait and not during startup.
  ASSERT_TRUE(test::wait_for([&] { return contains(devtool.error_text(), "info: Engine connected"); }))
      << devtool.error_text();
  ASSERT_TRUE(test::wait_for_file(pid_file));
  pid_t engine = 0;
  std::ifstream(pid_file) >> engine;
  ASSERT_GT(engine, 0);
  devtool.signal(SIGINT);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(devtool.wait(std::chrono::seconds(10)), 130);
  EXPECT_EQ(devtool.rest_of_output(), "");
  EXPECT_FALSE(process_alive(engine));
}

TEST_F(DebugCli, TreeRendersTheNodesAndSendsItsOptions) {
  auto r = debug({"tree"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The bytes C3 97 are the multiplication sign in UTF-8. The literal is split after them because
  // a hex escape takes in all the hex digits that follow, and would swallow the 48. Children are
  // indented by two spaces.
  EXPECT_EQ(r.out, "#1 stage\n  #2 text \"Title\" content=\"Hello\" 320\xC3\x97" "48\n  #3 sprite (hidden)\n");
  // Without options the request carries a depth of 8 and no nodeId.
  EXPECT_TRUE(contains(r.err, R"(request {"depth":8,"type":"engine:tree")")) << r.err;

  auto sized = debug({"tree", "5", "--depth", "2"});
  EXPECT_TRUE(contains(sized.err, R"(request {"nodeId":5,"depth":2,"type":"engine:tree")")) << sized.err;

  // A reply without a node and a node without its type fail with different messages, so both are
  // tried.
  auto missing = debug({"tree"}, {{"FAKE_ENGINE_REPLIES", R"({"engine:tree":{"node":"<absent>"}})"}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "error: Missing node in engine:tree response\n")) << missing.err;
  auto bad = debug({"tree"}, {{"FAKE_ENGINE_REPLIES", R"({"engine:tree":{"node":{"id":1}}})"}});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(contains(bad.err, "error: missing field `type`\n")) << bad.err;
}

TEST_F(DebugCli, PropsPrintsTheNodeOrTheWholeReply) {
  auto r = debug({"props", "7"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto node = json::parse(r.out);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ((*node)["id"], 7);
  // Without a node, `props` falls back to printing the whole reply, where `tree` reports an error.
  auto whole = debug({"props", "7"}, {{"FAKE_ENGINE_REPLIES", R"({"engine:props":{"node":"<absent>","x":1}})"}});
  auto reply = json::parse(whole.out);
  ASSERT_TRUE(reply.has_value()) << whole.out;
  EXPECT_EQ((*reply)["x"], 1);
}

TEST_F(DebugCli, ScreenshotWritesTheDecodedBytes) {
  auto r = debug({"screenshot", "shot.png", "--max-width", "64"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The length is given because the bytes include a zero, at which a plain C string would end: 8
  // signature bytes, 00, FF and the 5 of " fake" make 15.
  EXPECT_EQ(dir.read(root / "shot.png"), std::string("\x89PNG\r\n\x1a\n\x00\xff fake", 15));
  // The message says webp for a file named .png, so the format is not taken from the file name.
  EXPECT_TRUE(contains(r.err, "info: Wrote 2x1 webp to shot.png\n")) << r.err;
  EXPECT_TRUE(contains(r.err, R"(request {"maxWidth":64,"type":"engine:screenshot")")) << r.err;

  auto bad = debug({"screenshot", "bad.png"}, {{"FAKE_ENGINE_REPLIES", R"({"engine:screenshot":{"data":"!!!!"}})"}});
  EXPECT_EQ(bad.exit_code, 1);
  // 33 is the character code of '!', found at the first position of the data.
  EXPECT_TRUE(contains(bad.err, "error: Invalid symbol 33, offset 0.\n")) << bad.err;
  // Data that cannot be decoded must leave no file behind.
  EXPECT_FALSE(fs::exists(root / "bad.png"));
  // No folders are made for the file.
  auto nowhere = debug({"screenshot", "missing/shot.png"});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_TRUE(contains(nowhere.err, "error: Failed to write missing/shot.png: No such file or directory\n")) << nowhere.err;
  EXPECT_FALSE(fs::exists(root / "missing"));
  // A name near the limit of one file name is written (its temporary beside it
  // is kept within the limit); one past it is refused with its name.
  const std::string longest = std::string(251, 'x') + ".png";
  // 251 plus the 4 of ".png" is 255, the usual Linux limit for one name. A temporary name made by
  // adding a suffix to it would be too long.
  auto near = debug({"screenshot", longest});
  EXPECT_EQ(near.exit_code, 0) << near.err;
  EXPECT_TRUE(fs::is_regular_file(root / longest));
  const std::string too_long = std::string(256, 'y') + ".png";
  auto past = debug({"screenshot", too_long});
  EXPECT_EQ(past.exit_code, 1);
  EXPECT_TRUE(contains(past.err, "error: Failed to write " + too_long + ": File name too long\n")) << past.err;
  // Data that is not a string is reported as missing.
  auto none = debug({"screenshot", "none.png"}, {{"FAKE_ENGINE_REPLIES", R"({"engine:screenshot":{"data":5}})"}});
  EXPECT_TRUE(contains(none.err, "error: Missing screenshot data\n")) << none.err;
}

TEST_F(DebugCli, AnEngineThatExitsEndsTheCommand) {
  // The plain hello keeps the command waiting for readiness, and the engine exits 100 ms later,
  // during that wait.
  auto r = debug({"state"}, {{"FAKE_ENGINE_HELLO", "plain"}, {"FAKE_ENGINE_EXIT_AFTER_MS", "100"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "error: Debug host stopped while waiting for engine readiness.\n")) << r.err;
}

TEST_F(DebugCli, StartFailuresAreReported) {
  // Removing this file is enough to leave no active version, even though the rest of the project
  // stays.
  fs::remove(root / ".kivo/engine/meta.json");
  auto r = debug({"state"});
  EXPECT_EQ(r.exit_code, 1);
  // Standard error is compared whole, so the command must fail before it prints that the debug
  // endpoint is listening.
  EXPECT_EQ(r.err, "error: No active engine version. Run \"kivo-devtool download\" first.\n");
}

TEST_F(DebugCli, AttachWaitsForAHandStartedEngine) {
  test::PipeProcessOptions options;
  options.cwd = dir.path();  // no project needed
  // --web and --entry are ignored with --attach; port 0 lets the system choose.
  test::PipeProcess devtool(KIVO_DEVTOOL_BIN,
                            {"debug", "state", "--attach", "--listen", "0", "--web", "--entry", "ignored"}, options);
  std::string url;
  // Waits for the line feed after the address too, because the text can arrive in pieces and a
  // partial address would be taken as complete. On a timeout url stays empty, which the assertion
  // below catches.
  test::wait_for([&] {
    auto err = devtool.error_text();
    auto at = err.find("info:   KIVO_ENGINE_DEBUG_WS=");
    if (at == std::string::npos || err.find('\n', at) == std::string::npos) return false;
    auto start = at + std::string("info:   KIVO_ENGINE_DEBUG_WS=").size();
    url = err.substr(start, err.find('\n', at) - start);
    return true;
  });
  ASSERT_FALSE(url.empty()) << devtool.error_text();
  EXPECT_TRUE(contains(devtool.error_text(), "info: Waiting for an engine on port ")) << devtool.error_text();
  test::ProgramOptions engine_options;
  engine_options.env = {{"KIVO_ENGINE_DEBUG_WS", url}};
  // run_program returns when the engine has ended, so it runs on its own thread while this one
  // reads the devtool's output.
  std::thread engine([&] { test::run_program(test::fake_engine_program().string(), {}, engine_options); });
  auto first = devtool.read_line();
  // Just the brace that opens the pretty-printed reply; the state test above covers the content.
  EXPECT_EQ(first, "{");
  EXPECT_EQ(devtool.wait(), 0);
  engine.join();
}

TEST_F(DebugCli, AttachTimesOutWhenNoEngineConnects) {
  // Attach mode starts no engine, so nothing connects and the 300 ms run out.
  auto r = debug({"state", "--attach", "--listen", "0", "--timeout", "300"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "error: No engine connected within 300ms.\nCheck that the engine is running, and that its "
                              "version supports the debug bridge.\n"))
      << r.err;
}

}  // namespace
}  // namespace kivo
