/*
 * Checks the one-line messages of the command line, and how prompts refuse to run without a
 * terminal. The first tests call the functions inside the test process and compare captured
 * standard error. The later ones run the probe's "lines" scenario through ProbeSession, wait for
 * its end and then read what arrived, varying the kind of standard error and NO_COLOR.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/ui/terminal.hpp"
#include "probe_session.hpp"

namespace kivo::test {
namespace {

using namespace kivo::cli;

// In this process standard error is captured into a file, so every operation takes its plain form.
TEST(TerminalLines, PlainFormsWhenStandardErrorIsNotATerminal) {
  // The plain form is a level word, a colon and the message; the intro alone prints nothing. An
  // ordinary outro counts as success, a cancelled one as info.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"intro", [] { cli_intro("kivo · init"); }, ""},
      {"outro", [] { cli_outro("Project \"a\" created at /x"); }, "success: Project \"a\" created at /x\n"},
      {"outro_cancel", [] { cli_outro_cancel("Cancelled."); }, "info: Cancelled.\n"},
      {"info", [] { cli_log_info("Target directory: /x"); }, "info: Target directory: /x\n"},
      {"success", [] { cli_log_success("Done"); }, "success: Done\n"},
      {"warn", [] { cli_log_warn("Careful"); }, "warn: Careful\n"},
      {"error", [] { cli_error_line("Outer: cause"); }, "error: Outer: cause\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    c.call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(TerminalLines, UserCancelledIsRecognisedByKind) {
  Error e = user_cancelled();
  EXPECT_TRUE(e.is(ErrorKind::user_cancelled));
  EXPECT_EQ(e.full(), "Operation cancelled by user.");
}

TEST(TerminalLines, PromptsFailAtOnceWhenNotInteractive) {
  testing::internal::CaptureStderr();
  auto select = cli_select("Select export target", {}, 0);
  auto confirm = cli_confirm("Create project?", true);
  auto multi = cli_select_download_platforms({}, {});
  // The capture ends before the first ASSERT, which returns from the test on failure and would
  // leave standard error captured for later tests.
  std::string drawn = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(select);
  // The interactive test comes before the empty-list test.
  EXPECT_EQ(select.error().full(),
            "Interactive selection required for \"Select export target\". Pass the option via CLI arguments.");
  ASSERT_FALSE(confirm);
  EXPECT_EQ(confirm.error().full(),
            "Confirmation required for \"Create project?\". Re-run in an interactive terminal or pass --yes.");
  // On a terminal an empty list is a success for this prompt, so a failure here shows that the
  // terminal check comes first.
  ASSERT_FALSE(multi);
  EXPECT_FALSE(multi.error().is(ErrorKind::user_cancelled));
  EXPECT_EQ(drawn, "");
}

TEST(TerminalLines, InteractiveFormsDrawTheFrame) {
  // NO_COLOR keeps escape sequences out, so the frame can be compared byte for byte. The error
  // line has no bar after it, and each outro ends with an empty line.
  ProbeSession probe({"lines"}, ProbeOptions{.env = {{"NO_COLOR", "1"}}});
  probe.wait();
  EXPECT_EQ(probe.terminal(),
            "┌  kivo · init\n"
            "│\n"
            "●  Target directory: /tmp/x\n"
            "│\n"
            "◆  Done\n"
            "│\n"
            "▲  Careful\n"
            "│\n"
            "■  Broken: cause\n"
            "└  Cancelled.\n"
            "\n"
            "└  Project created\n"
            "\n");
}

TEST(TerminalLines, TerminalInputWithRedirectedStandardErrorIsNotInteractive) {
  // NO_COLOR is unset so that the plain form can only come from the piped standard error, whose
  // text lands in raw_terminal().
  ProbeSession probe({"lines"}, ProbeOptions{.stdin_tty = true, .stderr_tty = false, .unset = {"NO_COLOR"}});
  probe.wait();
  EXPECT_EQ(probe.raw_terminal(),
            "info: Target directory: /tmp/x\n"
            "success: Done\n"
            "warn: Careful\n"
            "error: Broken: cause\n"
            "info: Cancelled.\n"
            "success: Project created\n");
}

TEST(TerminalLines, TitleIsCyanBoldAndOutroGreenOnlyWithColour) {
  ProbeSession coloured({"lines"}, ProbeOptions{.unset = {"NO_COLOR"}});
  coloured.wait();
  EXPECT_NE(coloured.terminal().find("\x1b[1;36mkivo · init\x1b[0m"), std::string::npos) << coloured.terminal();
  EXPECT_NE(coloured.terminal().find("\x1b[32mProject created\x1b[0m"), std::string::npos);

  ProbeSession plain({"lines"}, ProbeOptions{.env = {{"NO_COLOR", "1"}}});
  plain.wait();
  EXPECT_EQ(plain.terminal().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kivo::test
