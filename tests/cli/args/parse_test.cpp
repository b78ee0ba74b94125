/*
 * Runs argument vectors through the command-line parser inside the test process and compares the
 * answers with written-out values. An accepted line yields typed records; a line that ends there
 * yields a text, an exit code and an output stream. Help and version belong to the second kind, so
 * they come back through the same error path as mistakes, but with code 0 and standard output.
 * Accepted lines are checked by one table of records, and most of the ending ones by a shared
 * helper that compares whole texts, so a reworded message or a changed default breaks a row. The
 * last test compares two models of the root command with each other instead of with literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args/cli.hpp"
#include "cli/args/help.hpp"
#include "cli/args/model.hpp"
#include "cli/args/parser.hpp"

namespace kivo::cli {
namespace {

// Puts a program path in front, since the parser takes element 0 as the program and not as an
// argument. The expected usage lines say "kivo-devtool" because that is the last component of this
// path; changing it breaks those texts. The vector is taken by value, so the tables of the tests
// keep their rows as written.
ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/kivo-devtool");
  return Cli::parse_from(args);
}

// One accepted line and the records it must give. An empty `command` stands for a line without a
// subcommand, which is a success too. A row that leaves out the trailing flags still checks them:
// {"init"} also asserts that neither `no_gui` nor `gui` was set.
struct RecordCase {
  std::vector<std::string> args;
  std::optional<Commands> command;
  bool no_gui = false;
  bool gui = false;
};

// The defaults written out, so a wrong constant shows here and not only in the help.
DebugSessionArgs session(void (*edit)(DebugSessionArgs&) = nullptr) {
  // The two ports and the timeout also appear as "[default: ...]" in the help texts below, so a
  // changed default has to be changed in both places.
  DebugSessionArgs s{.web = false,
                     .port = 6320,
                     .entry = std::nullopt,
                     .headless = true,
                     .no_headless = false,
                     .attach = false,
                     .listen = 6321,
                     .timeout = 60000};
  // Rows that expect pure defaults pass no edit. The others pass a lambda, which must capture
  // nothing, or it would not convert to the plain function pointer.
  if (edit) edit(s);
  return s;
}

// The rows also settle how values are read. "-nw" is two short flags in one, "--port=+0" is 0, and
// "--platform a,b" stays one value "a,b" while a repeated option appends. "--headless" takes a
// value only after "=", so in `debug eval --headless false` the word "false" becomes the code to
// evaluate.
TEST(CliParse, ProducesTheRecordsOfEveryCommand) {
  // Of "--headless=false" and "--no-headless" the later one wins and puts the other back to its
  // default: in the order given here the record has headless = true and no_headless = true, in the
  // reverse order both are false. The large numbers are upper bounds that must still be accepted:
  // 65535 for a port, 4294967295 for a node and 18446744073709551615 for --since.
  const RecordCase cases[] = {
      {{"--no-gui"}, std::nullopt, true, false},
      {{"--no-gui", "--gui"}, std::nullopt, true, true},
      {{"--gui", "init"}, InitArgs{}, false, true},
      {{"--gui", "run", "--port", "7000"}, RunArgs{false, false, 7000}, false, true},
      {{"run", "--gui"}, RunArgs{}, false, true},
      {{"--gui", "run", "--gui"}, RunArgs{}, false, true},
      {{"init"}, InitArgs{}},
      {{"init", "my-game"}, InitArgs{"my-game"}},
      {{"init", "--", "-odd"}, InitArgs{"-odd"}},
      {{"download"}, DownloadArgs{}},
      {{"download", "--platform", "macos-amd64", "--platform", "web-universal"},
       DownloadArgs{{}, {}, {"macos-amd64", "web-universal"}, false}},
      {{"download", "--platform", "a,b", "--platform=a"}, DownloadArgs{{}, {}, {"a,b", "a"}, false}},
      {{"download", "--version", "1.2.0", "--channel=", "--activate"}, DownloadArgs{"", "1.2.0", {}, true}},
      {{"update"}, UpdateArgs{false}},
      {{"update", "-y"}, UpdateArgs{true}},
      {{"switch"}, SwitchArgs{}},
      {{"switch", "1.2.3"}, SwitchArgs{"1.2.3"}},
      {{"run"}, RunArgs{false, false, 6320}},
      {{"run", "-nw", "--port=+0"}, RunArgs{true, true, 0}},
      {{"run", "--native", "--port", "65535"}, RunArgs{true, false, 65535}},
      {{"mcp", "--no-gui"}, McpArgs{}, true},
      {{"pack"}, PackArgs{}},
      {{"pack", "--video-decoder"}, PackArgs{{}, false, false, {}, {}, true}},
      {{"pack", "--video-decoder=false"}, PackArgs{{}, false, false, {}, {}, false}},
      {{"pack", "--target", "android-aarch64", "--android-format", "release-apk", "--output", "out/dir", "--framework",
        "--compress"},
       PackArgs{"android-aarch64", true, true, "out/dir", "release-apk", std::nullopt}},
      {{"schema", "--input", "/abs/commands.ts"}, SchemaArgs{"/abs/commands.ts", std::nullopt}},
      {{"ui-schema", "--output=ui.json"}, UiSchemaArgs{std::nullopt, "ui.json"}},
      {{"debug", "state"}, DebugArgs{DebugStateArgs{session()}}},
      {{"debug", "state", "--no-gui"}, DebugArgs{DebugStateArgs{session()}}, true},
      {{"debug", "state", "--web"}, DebugArgs{DebugStateArgs{session([](auto& s) { s.web = true; })}}},
      {{"debug", "state", "--headless=false"}, DebugArgs{DebugStateArgs{session([](auto& s) { s.headless = false; })}}},
      {{"debug", "state", "--headless"}, DebugArgs{DebugStateArgs{session()}}},
      {{"debug", "eval", "--headless", "false"}, DebugArgs{DebugEvalArgs{session(), "false", 5000}}},
      {{"debug", "state", "--no-headless"}, DebugArgs{DebugStateArgs{session([](auto& s) { s.no_headless = true; })}}},
      {{"debug", "state", "--headless=false", "--no-headless"},
       DebugArgs{DebugStateArgs{session([](auto& s) { s.no_headless = true; })}}},
      {{"debug", "state", "--no-headless", "--headless=false"},
       DebugArgs{DebugStateArgs{session([](auto& s) { s.headless = false; })}}},
      {{"debug", "state", "--attach", "--listen", "7000", "--timeout", "5", "--entry", "main.js", "--port", "1"},
       DebugArgs{DebugStateArgs{session([](auto& s) {
         // Each of these values differs from the default in session(), so an option that was
         // parsed but stored in the wrong field, or not at all, makes the comparison fail.
         s.attach = true;
         s.listen = 7000;
         s.timeout = 5;
         s.entry = "main.js";
         s.port = 1;
       })}}},
      {{"debug", "eval", "1+1"}, DebugArgs{DebugEvalArgs{session(), "1+1", 5000}}},
      {{"debug", "eval", "--", "-1"}, DebugArgs{DebugEvalArgs{session(), "-1", 5000}}},
      {{"debug", "eval", "", "--eval-timeout", "0"}, DebugArgs{DebugEvalArgs{session(), "", 0}}},
      {{"debug", "logs"}, DebugArgs{DebugLogsArgs{session(), {}, {}, {}, false}}},
      {{"debug", "logs", "--limit", "+5", "-f", "--level", "warn", "--since", "18446744073709551615"},
       DebugArgs{DebugLogsArgs{session(), "warn", 5, 18446744073709551615ULL, true}}},
      {{"debug", "tree"}, DebugArgs{DebugTreeArgs{session(), std::nullopt, 8}}},
      {{"debug", "tree", "12", "--depth", "0"}, DebugArgs{DebugTreeArgs{session(), 12, 0}}},
      {{"debug", "props", "4294967295"}, DebugArgs{DebugPropsArgs{session(), 4294967295U}}},
      {{"debug", "screenshot", "shot.png", "--max-width", "800"},
       DebugArgs{DebugScreenshotArgs{session(), "shot.png", 800, std::nullopt}}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // The trace adds the joined arguments to a failure, which would otherwise name just the source
    // line shared by all rows.
    SCOPED_TRACE(line);
    auto cli = parse(c.args);
    // Has to be an ASSERT: the checks below read the record, which does not exist after a failed
    // parse. It leaves the test at once, so the rows after a rejected one are not run, and it
    // prints the parser's own message.
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    EXPECT_EQ(cli->command, c.command);
    EXPECT_EQ(cli->no_gui, c.no_gui);
    EXPECT_EQ(cli->gui, c.gui);
  }
}

// The name is the last path component: "./devtool" gives "devtool". The row whose file name ends
// in a byte that is not valid UTF-8 and the row with no argv at all both expect "kivo", so neither
// may be an error.
TEST(CliParse, UsageLinesBeginWithTheProgramFileName) {
  struct Case {
    std::vector<std::string> argv;
    std::string name;
  } const cases[] = {
      {{"/opt/kivo/bin/kivo-devtool"}, "kivo-devtool"},
      {{"./devtool", "init"}, "devtool"},
      {{std::string("/tmp/kivo\xff")}, "kivo"},
      {{}, "kivo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the parser directly, as parse() would put its own program path in front of the one
    // under test.
    auto cli = Cli::parse_from(c.argv);
    ASSERT_TRUE(cli.has_value());
    EXPECT_EQ(cli->program_name, c.name);
  }
  auto help = Cli::parse_from({"bin/devtool", "switch", "--help"});
  ASSERT_FALSE(help.has_value());
  // The line ends on both sides of the searched text make it match a whole usage line, so the
  // directory "bin/" or extra words in it would be noticed.
  EXPECT_NE(help.error().text.find("\nUsage: devtool switch [OPTIONS] [VERSION]\n"), std::string::npos);
}

// One line that ends in the parser, with everything the caller is to print and return. The
// defaults are those of a mistake (code 2 on standard error); help and version rows override both.
struct ExitCase {
  std::vector<std::string> args;
  std::string text;
  int code = 2;
  OutputStream stream = OutputStream::standard_error;
};

// Checks the complete text, not a part of it, so spaces and the final line end count as well. It
// returns nothing because the ASSERT inside needs a void function; that ASSERT leaves this helper
// at the first row that parses, and the rest of its list is skipped.
void expect_exits(const std::vector<ExitCase>& cases) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto cli = parse(c.args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().text, c.text);
    EXPECT_EQ(cli.error().code, c.code);
    EXPECT_EQ(cli.error().stream, c.stream);
  }
}

// The tail shared by the error texts. Both this and the usage below start with their own blank
// line, so a row joins message, usage and tail without separators: for "foo" that gives the
// message, an empty line, the usage, an empty line and the hint.
const std::string k_more = "\n\nFor more information, try '--help'.\n";
const std::string k_root_usage = "\n\nUsage: kivo-devtool [OPTIONS] [COMMAND]";

// Unlike bad values, these errors carry a usage line, that of the command reached when parsing
// stopped: the root for "foo", `init` for its second name. A flag may be given once per level, so
// "--gui --gui" fails here while "--gui run --gui" is accepted above. A tip appears only when
// something fits: "inti" is close to 'init', "foo" to nothing.
TEST(CliParse, ReportsUnknownAndMisplacedArguments) {
  // A value that begins with "-" is not taken from the next argument: `--port -5` reports '-5' as
  // an unexpected argument, whereas `--port=-1` gets as far as the range check in the next test. A
  // repeated short flag is reported by its long name, so "-y -y" names '--yes'.
  expect_exits({
      {{"--GUI"}, "error: unexpected argument '--GUI' found" + k_root_usage + k_more},
      {{"--gui", "--gui"}, "error: the argument '--gui' cannot be used multiple times" + k_root_usage + k_more},
      {{"foo"}, "error: unrecognized subcommand 'foo'" + k_root_usage + k_more},
      {{"inti"},
       "error: unrecognized subcommand 'inti'\n\n  tip: a similar subcommand exists: 'init'" + k_root_usage + k_more},
      {{"--", "init"},
       "error: unexpected argument 'init' found\n\n  tip: subcommand 'init' exists; to use it, remove the '--' "
       "before it" +
           k_root_usage + k_more},
      {{"--web", "run"}, "error: unexpected argument '--web' found\n\n  tip: 'run --web' exists" + k_root_usage + k_more},
      {{"init", "a", "b"}, "error: unexpected argument 'b' found\n\nUsage: kivo-devtool init [OPTIONS] [NAME]" + k_more},
      {{"init", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n\nUsage: kivo-devtool "
       "init [OPTIONS] [NAME]" +
           k_more},
      {{"run", "--prot", "1"},
       "error: unexpected argument '--prot' found\n\n  tip: a similar argument exists: '--port'\n\nUsage: "
       "kivo-devtool run --port <PORT>" +
           k_more},
      {{"run", "--port", "-5"}, "error: unexpected argument '-5' found\n\nUsage: kivo-devtool run [OPTIONS]" + k_more},
      {{"update", "-y", "-y"},
       "error: the argument '--yes' cannot be used multiple times\n\nUsage: kivo-devtool update [OPTIONS]" + k_more},
      {{"update", "--yes=1"},
       "error: unexpected value '1' for '--yes' found; no more were expected\n\nUsage: kivo-devtool update --yes" +
           k_more},
      {{"pack", "--video-decoder", "false"},
       "error: unexpected argument 'false' found\n\nUsage: kivo-devtool pack [OPTIONS]" + k_more},
      {{"init", std::string("caf\xe9")},
       "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: kivo-devtool init [OPTIONS] [NAME]" +
           k_more},
      {{"help", "foo"}, "error: unrecognized subcommand 'foo'" + k_root_usage + k_more},
  });
}

// None of these errors shows a usage line; the option or argument is named with its value
// placeholder instead. An empty value is refused for --output and the screenshot file, though the
// table of accepted lines keeps an empty --channel.
TEST(CliParse, ReportsBadValues) {
  // Numbers fail in two ways. Ports, nodes and --depth report a minus sign as out of range ("-1 is
  // not in 0..=65535"), while --limit, --since and --timeout report it as an invalid digit. A
  // number too long for the type has its own text: 70000 is out of range for a port, but
  // 99999999999999999999 is too large to fit. A lone "+" is an invalid digit, although "+5" is a
  // valid limit.
  expect_exits({
      {{"run", "--port", "70000"},
       "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535" + k_more},
      {{"run", "--port=-1"}, "error: invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535" + k_more},
      {{"run", "--port", "5x"}, "error: invalid value '5x' for '--port <PORT>': invalid digit found in string" + k_more},
      {{"run", "--port", "99999999999999999999"},
       "error: invalid value '99999999999999999999' for '--port <PORT>': number too large to fit in target type" +
           k_more},
      {{"run", "--port="},
       "error: invalid value '' for '--port <PORT>': cannot parse integer from empty string" + k_more},
      {{"run", "--port"}, "error: a value is required for '--port <PORT>' but none was supplied" + k_more},
      {{"run", "--port", "--web"}, "error: a value is required for '--port <PORT>' but none was supplied" + k_more},
      {{"schema", "--output="}, "error: a value is required for '--output <OUTPUT>' but none was supplied" + k_more},
      {{"debug", "screenshot", ""}, "error: a value is required for '<FILE>' but none was supplied" + k_more},
      {{"pack", "--video-decoder=yes"},
       "error: invalid value 'yes' for '--video-decoder[=<VIDEO_DECODER>]'\n  [possible values: true, false]" + k_more},
      {{"debug", "state", "--headless=ture"},
       "error: invalid value 'ture' for '--headless[=<HEADLESS>]'\n  [possible values: true, false]\n\n  tip: a "
       "similar value exists: 'true'" +
           k_more},
      {{"debug", "logs", "--limit=-5"},
       "error: invalid value '-5' for '--limit <LIMIT>': invalid digit found in string" + k_more},
      {{"debug", "logs", "--limit", "5x"},
       "error: invalid value '5x' for '--limit <LIMIT>': invalid digit found in string" + k_more},
      {{"debug", "tree", "--", "-1"},
       "error: invalid value '-1' for '[NODE]': -1 is not in 0..=4294967295" + k_more},
      {{"debug", "tree", "--depth", "4294967296"},
       "error: invalid value '4294967296' for '--depth <DEPTH>': 4294967296 is not in 0..=4294967295" + k_more},
      {{"debug", "props", "x"}, "error: invalid value 'x' for '<NODE>': invalid digit found in string" + k_more},
      {{"debug", "logs", "--since=-1"},
       "error: invalid value '-1' for '--since <SINCE>': invalid digit found in string" + k_more},
      {{"debug", "state", "--timeout=-1"},
       "error: invalid value '-1' for '--timeout <TIMEOUT>': invalid digit found in string" + k_more},
      {{"debug", "state", "--listen", "70000"},
       "error: invalid value '70000' for '--listen <LISTEN>': 70000 is not in 0..=65535" + k_more},
      {{"debug", "eval", "1", "--eval-timeout", "+"},
       "error: invalid value '+' for '--eval-timeout <EVAL_TIMEOUT>': invalid digit found in string" + k_more},
      {{"debug", "state", "--headless="},
       "error: a value is required for '--headless[=<HEADLESS>]' but none was supplied\n  [possible values: true, "
       "false]" +
           k_more},
      {{"debug", "state", "--timeout", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--timeout <TIMEOUT>': number too large to fit in target "
       "type" +
           k_more},
  });
}

// Covers the nested level, where usage lines carry both command names. When a required argument is
// missing, the usage repeats the options that were given and adds what is lacking: `debug props
// --web` shows "--web <NODE>".
TEST(CliParse, ReportsDebugCommandLinesThatCannotRun) {
  // A repeated --headless is refused even when both say the same. `debug --no-gui` is an error
  // that lists the subcommands, while `debug` with no argument at all prints its help, as a later
  // test checks.
  expect_exits({
      {{"debug", "--web", "state"},
       "error: unexpected argument '--web' found\n\n  tip: 'state --web' exists\n\nUsage: kivo-devtool debug "
       "[OPTIONS] <COMMAND>" +
           k_more},
      {{"debug", "state", "--headless", "false"},
       "error: unexpected argument 'false' found\n\nUsage: kivo-devtool debug state [OPTIONS]" + k_more},
      {{"debug", "state", "--headless", "--headless=true"},
       "error: the argument '--headless[=<HEADLESS>]' cannot be used multiple times\n\nUsage: kivo-devtool debug "
       "state [OPTIONS]" +
           k_more},
      {{"debug", "state", "--no-headless", "--no-headless"},
       "error: the argument '--no-headless' cannot be used multiple times\n\nUsage: kivo-devtool debug state "
       "[OPTIONS]" +
           k_more},
      {{"debug", "eval"},
       "error: the following required arguments were not provided:\n  <CODE>\n\nUsage: kivo-devtool debug eval "
       "<CODE>" +
           k_more},
      {{"debug", "props", "--web"},
       "error: the following required arguments were not provided:\n  <NODE>\n\nUsage: kivo-devtool debug props "
       "--web <NODE>" +
           k_more},
      {{"debug", "screenshot"},
       "error: the following required arguments were not provided:\n  <FILE>\n\nUsage: kivo-devtool debug "
       "screenshot <FILE>" +
           k_more},
      {{"debug", "--no-gui"},
       "error: 'kivo-devtool debug' requires a subcommand but one was not provided\n  [subcommands: state, eval, "
       "logs, tree, props, screenshot, help]\n\nUsage: kivo-devtool debug [OPTIONS] <COMMAND>" +
           k_more},
  });
}

// The only help here with a -V line. Under a command --version is not offered by the root, which
// leaves the name free for `download`, where it takes a value.
const std::string k_root_help =
    "CLI & GUI toolchain for the Kivo Visual Novel Engine\n"
    "\n"
    "Usage: kivo-devtool [OPTIONS] [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  init       Create a new Kivo project from the latest framework template\n"
    "  download   Download a specific engine version for selected platforms\n"
    "  update     Update the engine to the latest version in the current channel\n"
    "  switch     Switch the active engine version\n"
    "  run        Run the engine in native or web mode\n"
    "  debug      Inspect a running engine through the debug bridge\n"
    "  mcp        Serve the engine debug bridge as MCP tools on stdio\n"
    "  pack       Package game for distribution\n"
    "  schema     Generate JSON Schema from Zod command definitions\n"
    "  ui-schema  Generate JSON Schema from Zod UI definitions\n"
    "  help       Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "      --no-gui   Run in CLI mode even without a subcommand\n"
    "      --gui      Launch GUI mode explicitly\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

// Options without a description still end in the padding of the description column, so the
// trailing spaces are part of the expected text. The column starts two spaces after the longest
// entry, here --android-format; a longer option would shift all the lines.
const std::string k_pack_help =
    "Package game for distribution\n"
    "\n"
    "Usage: kivo-devtool pack [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --no-gui                           Run in CLI mode even without a subcommand\n"
    "      --target <TARGET>                  \n"
    "      --framework                        \n"
    "      --gui                              Launch GUI mode explicitly\n"
    "      --compress                         \n"
    "      --output <OUTPUT>                  \n"
    "      --android-format <ANDROID_FORMAT>  \n"
    "      --video-decoder[=<VIDEO_DECODER>]  [possible values: true, false]\n"
    "  -h, --help                             Print help\n";

// A default and the possible values are appended to the description in brackets, default first.
// Boolean flags without a value, such as --attach, show neither.
const std::string k_state_help =
    "Print the state snapshot of an engine\n"
    "\n"
    "Usage: kivo-devtool debug state [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --no-gui                 Run in CLI mode even without a subcommand\n"
    "  -w, --web                    Debug an engine running in a browser page\n"
    "      --gui                    Launch GUI mode explicitly\n"
    "      --port <PORT>            Port for the web engine server [default: 6320]\n"
    "      --entry <ENTRY>          Entry file passed to a native engine\n"
    "      --headless[=<HEADLESS>]  Run the native engine without a window [default: true] [possible values: true, "
    "false]\n"
    "      --no-headless            Show the engine window\n"
    "      --attach                 Attach to an engine started by hand instead of starting one\n"
    "      --listen <LISTEN>        Port to listen on in attach mode [default: 6321]\n"
    "      --timeout <TIMEOUT>      Milliseconds to wait for the engine to connect [default: 60000]\n"
    "  -h, --help                   Print help\n";

// Expected in two places with different outcomes: on standard output with code 0 when help is
// asked for, and on standard error with code 2 for a bare `debug`.
const std::string k_debug_help =
    "Inspect a running engine through the debug bridge\n"
    "\n"
    "Usage: kivo-devtool debug [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  state       Print the state snapshot of an engine\n"
    "  eval        Evaluate JavaScript in the engine and print the result\n"
    "  logs        Read engine logs, optionally following new entries\n"
    "  tree        Print the node tree\n"
    "  props       Print one node properties and derived state\n"
    "  screenshot  Capture the stage and write it to a file\n"
    "  help        Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "      --no-gui  Run in CLI mode even without a subcommand\n"
    "      --gui     Launch GUI mode explicitly\n"
    "  -h, --help    Print help\n";

// Repeats the session options of `debug state` and puts the command's own --depth after them. A
// change to a shared option has to be made in both texts.
const std::string k_tree_help =
    "Print the node tree\n"
    "\n"
    "Usage: kivo-devtool debug tree [OPTIONS] [NODE]\n"
    "\n"
    "Arguments:\n"
    "  [NODE]  \n"
    "\n"
    "Options:\n"
    "      --no-gui                 Run in CLI mode even without a subcommand\n"
    "  -w, --web                    Debug an engine running in a browser page\n"
    "      --gui                    Launch GUI mode explicitly\n"
    "      --port <PORT>            Port for the web engine server [default: 6320]\n"
    "      --entry <ENTRY>          Entry file passed to a native engine\n"
    "      --headless[=<HEADLESS>]  Run the native engine without a window [default: true] [possible values: true, "
    "false]\n"
    "      --no-headless            Show the engine window\n"
    "      --attach                 Attach to an engine started by hand instead of starting one\n"
    "      --listen <LISTEN>        Port to listen on in attach mode [default: 6321]\n"
    "      --timeout <TIMEOUT>      Milliseconds to wait for the engine to connect [default: 60000]\n"
    "      --depth <DEPTH>          [default: 8]\n"
    "  -h, --help                   Print help\n";

// Help belongs to the level where it is met: "-h init" prints the root help because -h comes
// before the command, and "pack --help" prints the same text as "help pack".
TEST(CliParse, PrintsHelpAndVersionOnStandardOutput) {
  const auto out = OutputStream::standard_output;
  expect_exits({
      {{"--help"}, k_root_help, 0, out},
      {{"-h", "init"}, k_root_help, 0, out},
      {{"help"}, k_root_help, 0, out},
      {{"--version"}, "kivo 0.12.0\n", 0, out},
      {{"-V"}, "kivo 0.12.0\n", 0, out},
      {{"pack", "--help"}, k_pack_help, 0, out},
      {{"help", "pack"}, k_pack_help, 0, out},
      {{"debug", "state", "-h"}, k_state_help, 0, out},
      {{"debug", "help", "state"}, k_state_help, 0, out},
      {{"help", "debug"}, k_debug_help, 0, out},
      {{"debug", "tree", "--help"}, k_tree_help, 0, out},
      // Help wins only when nothing before it fails.
      {{"run", "--port", "x", "--help"}, "error: invalid value 'x' for '--port <PORT>': invalid digit found in string" +
                                             k_more},
  });
}

// Same text as `help debug`, but nobody asked for it, so it counts as a mistake: code 2 and
// standard error keep scripts from taking it for a result.
TEST(CliParse, DebugWithoutSubcommandPrintsItsHelpOnStandardError) {
  expect_exits({{{"debug"}, k_debug_help, 2, OutputStream::standard_error}});
}

// The end-to-end tests take their expected help from help_text, so this comparison is what ties
// that function to literal text.
TEST(CliParse, RootHelpMatchesWhatTheCommandLineMainPrints) {
  EXPECT_EQ(Cli::help_text("kivo-devtool"), k_root_help);
}

// The two root options are mixed in with a command's own by position, and names decide within one
// position. In `run`, --native and --no-gui share the first place and --gui and --web the second,
// which gives native, no-gui, gui, web, and then --port.
TEST(CliParse, OrdersOptionsByPositionThenName) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> order;
  } const cases[] = {
      {{"run", "--help"}, {"-n, --native", "--no-gui", "--gui", "-w, --web", "--port", "-h, --help"}},
      {{"download", "--help"}, {"--channel", "--no-gui", "--gui", "--version", "--platform", "--activate", "-h"}},
      {{"update", "--help"}, {"--no-gui", "-y, --yes", "--gui", "-h"}},
      {{"schema", "--help"}, {"--input", "--no-gui", "--gui", "--output", "-h"}},
      {{"debug", "logs", "--help"},
       {"--no-gui", "--web", "--gui", "--port", "--entry", "--headless", "--no-headless", "--attach", "--listen",
        "--timeout", "--level", "--limit", "--since", "-f, --follow", "-h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = parse(c.args);
    ASSERT_FALSE(r.has_value());
    const std::string& text = r.error().text;
    // Starting at the options heading keeps names in the usage line or the description above from
    // being counted.
    std::size_t at = text.find("Options:\n");
    ASSERT_NE(at, std::string::npos);
    for (const auto& name : c.order) {
      // Looks for each name only behind the previous one, so a name listed too early is not found.
      // This checks the order, not that the entries are adjacent: an extra option between two
      // names goes unnoticed.
      std::size_t next = text.find(name, at);
      ASSERT_NE(next, std::string::npos) << name;
      // Steps over the whole match. Short names depend on it: "-h" also occurs inside
      // "--headless", and is meant to be looked for after that entry has been passed.
      at = next + name.size();
    }
  }
}

// A line that names no command is parsed against the outline of the model; it must
// answer exactly as the whole model does.
TEST(Parse, TheOutlineAnswersLinesWithoutACommandAsTheWholeModelDoes) {
  // Mixes lines that parse (none, "--no-gui") with ones that end in help, version or an error,
  // including near misses such as "--helpp", because suggestions must be the same from both
  // models. A line that names a command does not belong here.
  const std::vector<std::vector<std::string>> lines = {
      {},           {"--help"},         {"-h"},      {"--no-gui"},       {"--gui", "--gui"}, {"--bogus"},
      {"--no-gu"},  {"--web"},          {"-x"},      {"--no-gui=true"},  {"-V"},             {"--", "--help"},
      {"--helpp"},  {"--no-gui", "-h"}, {"--GUI"},   {"--version=1"},
  };
  // Copied per round, since the program name is inserted into it and the table is const.
  for (auto args : lines) {
    args.insert(args.begin(), "kivo-devtool");
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    // The local variable `args` does not hide the namespace of that name: a name before "::" is
    // looked up among namespaces and types, not variables.
    auto outline = args::parse_matches(args::root_outline(), args);
    auto whole = args::parse_matches(args::root_command(), args);
    // Must stop the test on a difference, because the branch below looks at `whole` alone and then
    // reads the error of both.
    ASSERT_EQ(outline.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(outline.error().text, whole.error().text);
      EXPECT_EQ(outline.error().code, whole.error().code);
      EXPECT_EQ(outline.error().stream, whole.error().stream);
    } else {
      // On success this confirms that the line really names no command, which is the condition for
      // using the outline.
      EXPECT_FALSE(whole->subcommand);
    }
  }
  // The root help lists the commands with their summaries, so the outline has to carry those as
  // well, in the same order and wording as the whole model.
  EXPECT_EQ(args::render_help(args::root_outline(), "kivo-devtool"), args::render_help(args::root_command(), "kivo-devtool"));
}

}  // namespace
}  // namespace kivo::cli
