/*
 * Drives the interactive prompts from outside: each test starts the probe with a scenario and its
 * settings on a pseudo-terminal and compares the answer printed on standard output. The usual path
 * runs through answer_of(), which waits for the prompt, types the keys and waits for the end, and
 * then through expect_terminal_restored(), which needs a probe that has ended. Prompts that refuse
 * to start draw nothing, so those tests call wait() directly instead.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <termios.h>

#include "cli/ui/terminal.hpp"
#include "probe_session.hpp"

namespace kivo::test {
namespace {

// Hiding the cursor is the sign that a prompt has begun to draw; keys and signals are sent only
// after it.
constexpr std::string_view k_hide = "\x1b[?25l";
constexpr std::string_view k_show = "\x1b[?25h";

ProbeOptions no_colour() { return ProbeOptions{.env = {{"NO_COLOR", "1"}}}; }

// Run a prompt scenario: wait for its first drawing, type `keys`, return the probe's answer.
std::string answer_of(ProbeSession& probe, std::string_view keys) {
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(probe.wait_for(k_hide)) << probe.terminal();
  probe.send(keys);
  int status = probe.wait();
  // Cancelled prompts must end with status 0 as well, since the tests of cancelling come through
  // here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return probe.out();
}

// The terminal is back in its normal mode and the cursor was shown after it was last hidden.
void expect_terminal_restored(const ProbeSession& probe) {
  const std::string& raw = probe.raw_terminal();
  auto hidden = raw.rfind(k_hide);
  ASSERT_NE(hidden, std::string::npos);
  auto shown = raw.rfind(k_show);
  ASSERT_NE(shown, std::string::npos);
  EXPECT_GT(shown, hidden);
  // ICANON, ECHO and ISIG cover line input, echo and signals from keys such as Ctrl-C. The session
  // still holds the slave, so they can be read after the probe has ended.
  termios t = probe.settings();
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ISIG);
}

TEST(TerminalPrompts, SelectMovesWithoutWrappingAndEnterChooses) {
  // With three options the cursor stops at 0 and 2. "jl" and left go 0, 1, 2, 1; from 1, h goes to
  // 0, up stays there and right returns to 1. "\x1bOB" is the down arrow in application cursor
  // mode.
  struct Case {
    const char* initial;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"0", "\r", "ok 0\n"},
      {"0", "\x1b[B\x1b[B\x1b[B\x1b[B\r", "ok 2\n"},
      {"2", "kkkk\r", "ok 0\n"},
      {"0", "jl\x1b[D\r", "ok 1\n"},
      {"1", "h\x1b[A\x1b[C\r", "ok 1\n"},
      {"0", "\x1bOB\r", "ok 1\n"},
      {"9", "\r", "ok 2\n"},    // past the end: starts on the last option
      {"0", "zc\r", "ok 0\n"},  // typing does not filter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial + std::string(" ") + c.keys);
    ProbeSession probe({"select", c.initial, "A", "B:second", "C"}, no_colour());
    EXPECT_EQ(answer_of(probe, c.keys), c.expected);
    EXPECT_NE(probe.terminal().find("B (second)"), std::string::npos) << probe.terminal();
    expect_terminal_restored(probe);
  }
}

TEST(TerminalPrompts, EscAndCtrlCCancelEveryPrompt) {
  // A lone Esc is also the first byte of an arrow key, so it must count as cancel when nothing
  // follows. Ctrl-C has to arrive as the byte 3; as a signal it would end the probe before it
  // could print an answer.
  struct Case {
    std::vector<std::string> args;
    const char* key;
  } cases[] = {
      {{"select", "0", "A", "B"}, "\x1b"},
      {{"select", "0", "A", "B"}, "\x03"},
      {{"confirm", "1"}, "\x1b"},
      {{"confirm", "1"}, "\x03"},
      {{"multi", "0", "A", "B"}, "\x1b"},
      {{"multi", "0", "A", "B"}, "\x03"},
      {{"text"}, "\x1b"},
      {{"password"}, "\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.key[0] == 3 ? " ctrl-c" : " esc"));
    ProbeSession probe(c.args, no_colour());
    EXPECT_EQ(answer_of(probe, c.key), "err cancelled Operation cancelled by user.\n");
    expect_terminal_restored(probe);
  }
}

TEST(TerminalPrompts, SignalInRawModeRestoresTerminalAndStillEndsTheProcess) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ProbeSession probe({"select", "0", "A", "B"}, no_colour());
    ASSERT_TRUE(probe.wait_for(k_hide));
    probe.kill_with(sig);
    int status = probe.wait();
    // The process must die of the signal itself, so that its parent sees the true cause; restoring
    // the terminal and then exiting normally would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(probe.out(), "");
    expect_terminal_restored(probe);
  }
}

TEST(TerminalPrompts, ExitInRawModeRestoresTerminal) {
  ProbeSession probe({"select-then-exit"}, no_colour());
  int status = probe.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // Restoring the terminal must not replace the exit status the program chose.
  EXPECT_EQ(WEXITSTATUS(status), 7);
  expect_terminal_restored(probe);
}

TEST(TerminalPrompts, SelectWithoutOptionsFailsWithoutDrawing) {
  ProbeSession probe({"select", "0"}, no_colour());
  probe.wait();
  EXPECT_EQ(probe.out(), "err other No options available for \"Pick one\".\n");
  EXPECT_EQ(probe.raw_terminal(), "");
}

TEST(TerminalPrompts, MultiSelectSpaceTogglesAndEnterReturnsTickedInOrder) {
  // " j j " unticks 0, then ticks 1 and 2. The answer follows the order of the options, so "2,0"
  // gives [0,2]; the preset 7 lies outside the list and is dropped.
  struct Case {
    const char* selected;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"0", " j j \r", "ok [1,2]\n"}, {"2,0", "\r", "ok [0,2]\n"}, {"", "\r", "ok []\n"},  // nothing ticked is accepted
      {"1,7", "\r", "ok [1]\n"},      {"", "jjjj \r", "ok [2]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected + std::string(" ") + c.keys);
    ProbeSession probe({"multi", c.selected, "linux-amd64:current", "web-universal", "windows-amd64"}, no_colour());
    EXPECT_EQ(answer_of(probe, c.keys), c.expected);
    std::string drawn = probe.terminal();
    EXPECT_NE(drawn.find("Select platforms to download (Space to toggle, Enter to confirm)"), std::string::npos);
    EXPECT_NE(drawn.find("linux-amd64 (current)"), std::string::npos);
    expect_terminal_restored(probe);
  }
}

TEST(TerminalPrompts, MultiSelectWithoutOptionsReturnsEmptyWithoutDrawing) {
  // Unlike in select, an empty list is a valid answer here; the preset 0 has nothing to tick.
  ProbeSession probe({"multi", "0"}, no_colour());
  probe.wait();
  EXPECT_EQ(probe.out(), "ok []\n");
  EXPECT_EQ(probe.raw_terminal(), "");
}

TEST(TerminalPrompts, ConfirmStartsOnPresetAndAnswers) {
  // With two answers, right moves from yes to no and l from no to yes. The keys y and N answer
  // without Enter.
  struct Case {
    const char* initial;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"1", "\r", "ok true\n"},  {"0", "\r", "ok false\n"}, {"1", "\x1b[C\r", "ok false\n"},
      {"0", "l\r", "ok true\n"}, {"0", "y", "ok true\n"},   {"1", "N", "ok false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial + std::string(" ") + c.keys);
    ProbeSession probe({"confirm", c.initial}, no_colour());
    EXPECT_EQ(answer_of(probe, c.keys), c.expected);
    EXPECT_NE(probe.terminal().find("Go ahead?"), std::string::npos);
    expect_terminal_restored(probe);
  }
}

TEST(TerminalPrompts, PromptsNeedStandardInputToBeATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"confirm", "1"},
       "err other Confirmation required for \"Go ahead?\". Re-run in an interactive terminal or pass --yes.\n"},
      {{"select", "0"},
       "err other Interactive selection required for \"Pick one\". Pass the option via CLI arguments.\n"},
      {{"multi", "0"},
       "err other Interactive selection required for \"Select platforms to download (Space to toggle, Enter to "
       "confirm)\". Pass options via CLI arguments.\n"},
      {{"text"}, "err other Interactive input required for \"Project name\". Pass the value via CLI arguments.\n"},
      {{"password"}, "err other Password input for \"Android signing password\" requires an interactive terminal.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProbeOptions options = no_colour();
    // Standard error stays a terminal, so the refusal comes from standard input alone.
    options.stdin_tty = false;
    ProbeSession probe(c.args, options);
    probe.wait();
    EXPECT_EQ(probe.out(), c.expected);
    EXPECT_EQ(probe.raw_terminal(), "");
  }
}

TEST(TerminalPrompts, TextInputTakesDefaultAndKeepsAskingWhileRefused) {
  {
    ProbeSession probe({"text"}, no_colour());
    EXPECT_EQ(answer_of(probe, "\r"), "ok text:my-visual-novel\n");
    EXPECT_NE(probe.terminal().find("my-visual-novel"), std::string::npos);
  }
  {
    ProbeSession probe({"text"}, no_colour());
    ASSERT_TRUE(probe.wait_for(k_hide));
    probe.send("taken\r");
    ASSERT_TRUE(probe.wait_for("Name \"taken\" is in use.")) << probe.terminal();
    // Five deletes remove "taken", which the refusal left in the field, and the sixth takes é as
    // one character although it has two bytes. The literal is split because "\x7fe" would read as
    // a single hex escape.
    probe.send(
        "\x7f\x7f\x7f\x7f\x7fmin\xc3\xa9\x7f"
        "e\r");
    probe.wait();
    EXPECT_EQ(probe.out(), "ok text:mine\n");
    expect_terminal_restored(probe);
  }
  {
    // The answer comes back as typed; trimming is the caller's.
    ProbeSession probe({"text"}, no_colour());
    EXPECT_EQ(answer_of(probe, "  a b \r"), "ok text:  a b \n");
  }
}

TEST(TerminalPrompts, PasswordEchoesOneBulletPerCharacter) {
  ProbeSession probe({"password"}, no_colour());
  ASSERT_TRUE(probe.wait_for(k_hide));
  probe.send("s3cr\xc3\xa9");
  ASSERT_TRUE(probe.wait_for("•••••")) << probe.terminal();
  probe.send("\r");
  probe.wait();
  EXPECT_EQ(probe.out(), "ok text:s3cr\xc3\xa9\n");
  EXPECT_EQ(probe.terminal().find("s3cr"), std::string::npos) << probe.terminal();
  // Six bullets would mean one for each byte, as é takes two.
  EXPECT_EQ(probe.terminal().find("••••••"), std::string::npos);
  expect_terminal_restored(probe);
}

}  // namespace
}  // namespace kivo::test
