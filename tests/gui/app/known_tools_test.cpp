/*
 * Covers the way from the table of known tools to a started program: the fixed table, the search
 * for installed tools, and the command, failure text and quoting used to launch one. Detection
 * runs on a small table of its own over a temporary folder, so the tools on the machine play no
 * part. The launch tests compare command values without starting a tool, except that the last one
 * feeds a quoted line to a real shell.
 */
#include "gui/app/known_tools.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo::gui {
namespace {

using test::TempDir;

TEST(KnownTools, TableOrderAndKinds) {
  auto rows = known_tools();
  ASSERT_EQ(rows.size(), 21u);
  // The order counts as well as the content, because detect_tools() reports its finds in table
  // order. The size check above keeps the index inside this array.
  const char* ids[] = {"vscode",    "vscode-insiders", "cursor",      "windsurf",   "zed",         "webstorm",
                       "trae",      "macos-terminal",  "iterm2",      "warp",       "ghostty",     "wezterm",
                       "alacritty", "antigravity",     "codex-app",   "codex-cli",  "claude-code", "gemini-cli",
                       "opencode",  "pi",              "deepseek-harness"};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, ids[i]);
  EXPECT_EQ(rows[5].cli_names, (std::vector<std::string_view>{"webstorm", "webstorm64"}));
  EXPECT_EQ(rows[11].launch_kind, ToolLaunchKind::wez_term_start);
  EXPECT_EQ(rows[12].launch_kind, ToolLaunchKind::alacritty_working_dir);
  EXPECT_EQ(rows[20].label, "DeepSeek Harness");
  EXPECT_EQ(rows[20].category, ToolCategory::ai_tool);
}

// The path strings stand before table and path_value because their initializers read them in
// declaration order. Nothing exists on disk yet: each test creates the files it wants found, and
// the folder at nope is never created.
class ToolDetection : public ::testing::Test {
 protected:
  TempDir dir;
  std::string bin1 = (dir.path() / "bin1").string();
  std::string bin2 = (dir.path() / "bin2").string();
  std::string app = (dir.path() / "Apps" / "Code.app").string();
  std::string app_dir = (dir.path() / "Apps" / "Term.app").string();
  std::string nope = (dir.path() / "nope").string();
  std::vector<KnownTool> table = {
      {"code", "Code", {"code"}, {app}, ToolLaunchKind::cli, ToolCategory::editor},
      {"storm", "Storm", {"webstorm", "webstorm64"}, {}, ToolLaunchKind::cli, ToolCategory::editor},
      {"term", "Term", {}, {app_dir}, ToolLaunchKind::open_app, ToolCategory::terminal},
      {"ai", "AI", {"claude"}, {}, ToolLaunchKind::terminal_command, ToolCategory::ai_tool},
      {"missing", "Missing", {"nothere"}, {nope}, ToolLaunchKind::cli, ToolCategory::editor},
  };
  std::string path_value = bin1 + ":" + bin2;
};

TEST_F(ToolDetection, PathBeforeAppPathsFirstNameWins) {
  dir.write("bin2/code", "x");  // not executable: a regular file is enough
  dir.write("bin1/webstorm64", "x");
  // The row lists webstorm before webstorm64. All PATH folders are tried for the first name before
  // the second name gets a turn, so bin2/webstorm beats bin1/webstorm64 although bin1 comes first
  // in PATH.
  dir.write("bin2/webstorm", "x");
  dir.write("bin2/claude", "x");
  dir.write("Apps/Code.app", "x");
  // A directory does count as a find when it is an app path, unlike the one named nothere in bin1.
  std::filesystem::create_directories(app_dir);
  std::filesystem::create_directories(dir.path() / "bin1" / "nothere");  // a directory is not a program
  auto found = detect_tools(table, path_value);
  // Four of the five rows are found. The last one has only a directory under its program name and
  // an app path that does not exist.
  ASSERT_EQ(found.size(), 4u);
  // Code is present both in bin2 and as Code.app, and the program on PATH is the one reported.
  EXPECT_EQ(found[0], (DetectedTool{bin2 + "/code", "code", "Code", ToolCategory::editor, ToolLaunchKind::cli}));
  EXPECT_EQ(found[1].path, bin2 + "/webstorm") << "the first name of the row wins over a later one";
  EXPECT_EQ(found[2].path, app_dir);
  EXPECT_EQ(found[3].id, "ai");
}

TEST_F(ToolDetection, LaterNameAndAppPathAndNoPath) {
  dir.write("bin1/webstorm64", "x");
  dir.write("bin1/claude", "x");
  dir.write("Apps/Code.app", "x");
  auto found = detect_tools(table, path_value);
  // The term row is absent here because Term.app was not created. Code has no program on PATH this
  // time and falls back to its app path, and storm is found by its second name.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, app);
  EXPECT_EQ(found[1].path, bin1 + "/webstorm64");
  EXPECT_EQ(found[2].path, bin1 + "/claude");

  // The programs in bin1 are still on disk, but with no PATH there is no folder to look in, which
  // leaves Code.app alone.
  auto without_path = detect_tools(table, std::nullopt);
  ASSERT_EQ(without_path.size(), 1u) << "without PATH only app paths count";
  EXPECT_EQ(without_path[0].id, "code");
}

TEST(ToolLaunch, CommandPerKind) {
  std::filesystem::path d = "/work/my game";
  struct Case {
    ToolLaunchKind kind;
    std::string program;
    std::vector<std::string> args;
    std::string failure;
  };
  // Only the cli kind puts the program path into its failure text. For open_app the project is
  // passed as an argument to open on Apple systems; elsewhere the program gets no arguments, and
  // the working directory alone carries the project.
  const Case cases[] = {
      {ToolLaunchKind::cli, "/bin/ed", {"/work/my game"}, "Failed to launch Ed (/bin/ed)"},
      {ToolLaunchKind::wez_term_start, "/bin/ed", {"start", "--cwd", "/work/my game"}, "Failed to launch Ed"},
      {ToolLaunchKind::alacritty_working_dir, "/bin/ed", {"--working-directory", "/work/my game"}, "Failed to launch Ed"},
#if defined(__APPLE__)
      {ToolLaunchKind::open_app, "open", {"-a", "/bin/ed", "/work/my game"}, "Failed to launch Ed"},
#else
      {ToolLaunchKind::open_app, "/bin/ed", {}, "Failed to launch Ed"},
      {ToolLaunchKind::terminal_command, "x-terminal-emulator", {"-e", "/bin/ed"}, "Failed to launch Ed in Terminal.app"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    DetectedTool tool{"/bin/ed", "ed", "Ed", ToolCategory::editor, c.kind};
    auto cmd = tool_launch_command(tool, d);
    EXPECT_EQ(cmd.program, c.program);
    EXPECT_EQ(cmd.args, c.args);
    EXPECT_EQ(cmd.cwd, d);
    // With all three streams on null, a launched tool does not share the input or output of this
    // process.
    EXPECT_EQ(cmd.in, process::Stdio::null);
    EXPECT_EQ(cmd.out, process::Stdio::null);
    EXPECT_EQ(cmd.err, process::Stdio::null);
    EXPECT_EQ(tool_launch_failure_message(tool), c.failure);
  }
}

TEST(ToolLaunch, TerminalScriptQuotesEveryCharacter) {
  // A single quote cannot be escaped inside single quotes, so the quoting closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_single_quote("it's"), "'it'\\''s'");
  // Two layers of quoting apply in order. The shell quoting turns /p/it's\x into '/p/it'\''s\x',
  // then the AppleScript string doubles each backslash and puts one before each double quote,
  // which gives '/p/it'\\''s\\x' in the script.
  EXPECT_EQ(terminal_script("/bin/a\"b", "/p/it's\\x"),
            "tell application \"Terminal\" to do script \"cd '/p/it'\\\\''s\\\\x' && '/bin/a\\\"b'\"\n"
            "tell application \"Terminal\" to activate");
}

TEST(ToolLaunch, ShellReadsQuotedWordsBack) {
  // The command line inside the script is what a shell sees: check it with a real one.
  TempDir dir;
  // The name holds a single quote, double quotes, spaces and a backslash, the characters that
  // break a badly quoted word.
  auto odd = dir.path() / "it's \"a\" \\dir";
  std::filesystem::create_directories(odd);
  std::string line = "cd " + shell_single_quote(odd.string()) + " && pwd";
  // pwd runs only if cd succeeded, so the output matches only when the shell read back the exact
  // name.
  auto r = process::run_captured(process::Command("/bin/sh", {"-c", line}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, odd.string() + "\n");
}

}  // namespace
}  // namespace kivo::gui
