/*
 * Runs a probe in its "spinner" mode and checks its standard output and the bytes captured from
 * the terminal. The options decide which streams are terminals and whether NO_COLOR is set. Each
 * test waits for the probe to end before it reads what was captured.
 */
#include <gtest/gtest.h>

#include <string>

#include "probe_session.hpp"

namespace kivo::test {
namespace {

TEST(TerminalSpinner, DrawsOnTerminalStandardErrorAndClearsAtTheEnd) {
  for (bool stdin_tty : {true, false}) {
    SCOPED_TRACE(stdin_tty);
    ProbeSession probe({"spinner", "Working..."}, ProbeOptions{.stdin_tty = stdin_tty, .env = {{"NO_COLOR", "1"}}});
    probe.wait();
    EXPECT_EQ(probe.out(), "ok 42\n");
    const std::string& raw = probe.raw_terminal();
    EXPECT_NE(raw.find("\r  ⠋ Working...\x1b[K"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r  ⠙ Working...\x1b[K"), std::string::npos) << raw;  // it ticks
    // The last bytes must be a return and an erase, so that no spinner text stays on the line.
    EXPECT_TRUE(raw.ends_with("\r\x1b[K")) << raw;
  }
}

TEST(TerminalSpinner, GlyphIsCyanWhenColourIsAllowed) {
  ProbeSession probe({"spinner", "Working..."}, ProbeOptions{.unset = {"NO_COLOR"}});
  probe.wait();
  EXPECT_NE(probe.raw_terminal().find("  \x1b[36m⠋\x1b[0m Working..."), std::string::npos) << probe.raw_terminal();
}

TEST(TerminalSpinner, PlainInfoLineWhenStandardErrorIsNotATerminal) {
  ProbeSession probe({"spinner", "Fetching engine version manifest..."},
                     ProbeOptions{.stderr_tty = false, .unset = {"NO_COLOR"}});
  probe.wait();
  EXPECT_EQ(probe.out(), "ok 42\n");
  EXPECT_EQ(probe.raw_terminal(), "info: Fetching engine version manifest...\n");
}

}  // namespace
}  // namespace kivo::test
