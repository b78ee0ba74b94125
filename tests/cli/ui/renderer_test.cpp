/*
 * Checks what the task reporter draws from the events sent to its context, in the plain form and
 * in the live form. In-process tests await start_cli_task_reporter(), send events through the
 * context, await finish() and only then read the captured text, because events are queued and
 * drawn later. The live form needs a terminal, so it runs in the probe, and ProbeSession supplies
 * the bytes. The last tests follow texts with control characters through task events, line
 * operations, child output and a prompt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/ui/terminal.hpp"
#include "probe_session.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

using namespace kivo::cli;

// Standard error is captured into a file here, so the reporter picks the plain form.
TEST(TaskRenderer, PlainLinesWhenStandardErrorIsNotATerminal) {
  testing::internal::CaptureStderr();
  run_async([]() -> boost::asio::awaitable<void> {
    CliTaskReporter reporter = co_await start_cli_task_reporter();
    TaskContext& ctx = reporter.context();
    // Started, progress and finished leave no line in the plain form; only status and log do, a
    // status as info.
    ctx.started(TaskKind::engine_download, "Download");
    ctx.status("Resolving version");
    ctx.progress(10, std::nullopt);
    ctx.progress(512, std::uint64_t{1024});
    ctx.log(LogLevel::warn, "Checksum file missing");
    TaskContext sub = ctx.subtask();
    sub.log(LogLevel::info, "from a sub-task");
    sub.log(LogLevel::success, "Done");
    sub.log(LogLevel::error, "Broken");
    ctx.finished(TaskOutcome::succeeded());
    { TaskContext ended = std::move(sub); }
    co_await reporter.finish();
  }());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "info: Resolving version\n"
            "warn: Checksum file missing\n"
            "info: from a sub-task\n"
            "success: Done\n"
            "error: Broken\n");
}

TEST(TaskRenderer, PipeGetsPlainLinesOnlyEvenWithATerminalInput) {
  ProbeSession probe({"render", "progress"}, ProbeOptions{.stdin_tty = true, .stderr_tty = false, .unset = {"NO_COLOR"}});
  probe.wait();
  EXPECT_EQ(probe.out(), "ok finished\n");
  EXPECT_EQ(probe.raw_terminal(), "info: Preparing\ninfo: above\ninfo: Finishing\n");
}

TEST(TaskRenderer, EventsQueuedBeforeTheContextIsDroppedAreStillDrawn) {
  testing::internal::CaptureStderr();
  run_async([]() -> boost::asio::awaitable<void> {
    CliTaskReporter reporter = co_await start_cli_task_reporter();
    // Nothing is awaited between these calls, so many events may still be queued when finish() is
    // called, and it has to wait until they are drawn.
    for (int i = 0; i < 200; ++i) reporter.context().status("step " + std::to_string(i));
    co_await reporter.finish();
  }());
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "info: step " + std::to_string(i) + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST(TaskRenderer, FinishWaitsEvenForARendererThatAlreadyEnded) {
  testing::internal::CaptureStderr();
  run_async([]() -> boost::asio::awaitable<void> {
    CliTaskReporter reporter = co_await start_cli_task_reporter();
    reporter.context().log(LogLevel::info, "only line");
    // The second call finds the work done and must return without printing again.
    co_await reporter.finish();
    co_await reporter.finish();
  }());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "info: only line\n");
}

TEST(TaskRenderer, LogLinesOnlyDrawNoSpinnerAndClearNothing) {
  ProbeSession probe({"render", "logs"}, ProbeOptions{.env = {{"NO_COLOR", "1"}}});
  probe.wait();
  EXPECT_EQ(probe.out(), "ok finished\n");
  // An exact match: any spinner frame, carriage return or line clearing would break it.
  EXPECT_EQ(probe.terminal(), "  ℹ one\n  ✓ two\n  ! three\n  ✗ four\n");

  ProbeSession coloured({"render", "logs"}, ProbeOptions{.unset = {"NO_COLOR"}});
  coloured.wait();
  EXPECT_EQ(coloured.terminal(),
            "  \x1b[36mℹ\x1b[0m one\n  \x1b[32m✓\x1b[0m two\n  \x1b[33m!\x1b[0m three\n  \x1b[31m✗\x1b[0m four\n");
}

TEST(TaskRenderer, LooksFollowStatusAndProgressAndAreClearedAtTheEnd) {
  // The renderer looks at standard error only.
  for (bool stdin_tty : {true, false}) {
    SCOPED_TRACE(stdin_tty);
    ProbeSession probe({"render", "progress"}, ProbeOptions{.stdin_tty = stdin_tty, .env = {{"NO_COLOR", "1"}}});
    probe.wait();
    EXPECT_EQ(probe.out(), "ok finished\n");
    std::string drawn = probe.terminal();
    // Each state in the order the events came.
    auto cells = [](std::string done, std::size_t blanks) { return " [" + done + std::string(blanks, ' ') + "] "; };
    std::string full14, full21;
    for (int i = 0; i < 14; ++i) full14 += "█";
    for (int i = 0; i < 21; ++i) full21 += "█";
    // The spinner glyph and the rate depend on timing, so the fragments leave them out.
    const std::string steps[] = {
        " Preparing\x1b[K",
        " Downloading 10 B (",
        " Downloading 20 B (",  // a total of 0 keeps the byte counter
        cells(full14, 14) + " 50% · 512 B/1.00 KiB · ",
        cells("█▎", 26) + "  4% · 100 B/2.00 KiB · ",  // another total resets the bar
        cells(full21, 7) + " 75% · 768 B/1.00 KiB · ",
        "\r\x1b[K  ℹ above\n\r  ",  // printed above, bar redrawn below
        " Finishing\x1b[K",
    };
    std::size_t at = 0;
    for (const std::string& step : steps) {
      auto found = drawn.find(step, at);
      ASSERT_NE(found, std::string::npos) << "missing " << step << " in\n" << drawn;
      // Searching on from the last hit makes the order count, while repeated redraws in between
      // are allowed.
      at = found;
    }
    EXPECT_TRUE(drawn.ends_with(" Finishing\x1b[K\r\x1b[K")) << drawn;
  }
}

// Texts a release manifest, an archive or a server may send, and how they are shown.
struct PeerText {
  std::string received;
  std::string shown;
};
const PeerText k_peer_texts[] = {
    {"1.0\x1b]0;owned\a", "1.0\\x1b]0;owned\\x07"},        // sets the terminal title
    {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},          // colours what follows
    {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},      // writes the clipboard
    {"ok\rforged", "ok\\x0dforged"},                          // overwrites its own line
    {"\xc2\x9b" "2J", "\\u009b2J"},                          // a C1 control as UTF-8
    {"raw\x9b" "2J", "raw\\x9b2J"},                           // the same byte, not UTF-8
    {"bell\x07 del\x7f nul\x01", "bell\\x07 del\\x7f nul\\x01"},
    {"caf\xc3\xa9 2024-05-01 \xc2\xb7 latest\ttab", "caf\xc3\xa9 2024-05-01 \xc2\xb7 latest\ttab"},
};

// Counts without overlap, moving on by the length of part, which therefore must not be empty.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(TaskRenderer, PeerTextsShowTheirControlCharactersAndChildLinesPassAsTheyAre) {
  // The texts travel as program arguments, so none of them can hold a NUL byte.
  std::vector<std::string> args{"peer-texts"};
  for (const auto& t : k_peer_texts) args.push_back(t.received);

  ProbeSession plain(args, ProbeOptions{.stdin_tty = true, .stderr_tty = false, .unset = {"NO_COLOR"}});
  plain.wait();
  EXPECT_EQ(plain.out(), "ok finished\n");
  std::string expected;
  for (const auto& t : k_peer_texts) {
    // Child output is passed on raw, so the third line carries the received bytes.
    expected += "info: " + t.shown + "\nwarn: Version " + t.shown + "\ninfo: child " + t.received + "\n";
  }
  // The two line operations come after the task output of all texts, not in turn with it.
  for (const auto& t : k_peer_texts) expected += "warn: " + t.shown + "\nerror: " + t.shown + "\n";
  EXPECT_EQ(plain.raw_terminal(), expected);

  ProbeSession interactive(args, ProbeOptions{.env = {{"NO_COLOR", "1"}}});
  interactive.wait();
  EXPECT_EQ(interactive.out(), "ok finished\n");
  const std::string& drawn = interactive.raw_terminal();
  for (const auto& t : k_peer_texts) {
    SCOPED_TRACE(t.shown);
    // The log line and the two line operations (and the status, whenever the spinner drew it).
    EXPECT_GE(occurrences(drawn, t.shown), 3u) << drawn;
    // Raw only where the child wrote it.
    if (t.received != t.shown) {
      // Once, from the child's line; a second hit would mean that a log, status or line operation
      // let the bytes through.
      EXPECT_EQ(occurrences(drawn, t.received), 1u);
    }
  }
}

TEST(TaskRenderer, PeerTextsInPromptOptionsAreShownVisibly) {
  // A version and its date hint from a manifest, as the version prompt offers them.
  ProbeSession probe({"select", "0", "1.0\x1b[31m:\x1b]0;owned\a2024"}, ProbeOptions{.env = {{"NO_COLOR", "1"}}});
  ASSERT_TRUE(probe.wait_for("2024"));
  probe.send("\r");
  probe.wait();
  EXPECT_EQ(probe.out(), "ok 0\n");
  EXPECT_THAT(probe.raw_terminal(), ::testing::HasSubstr("1.0\\x1b[31m (\\x1b]0;owned\\x072024)"));
  // The prompt sends escapes of its own, such as hiding the cursor, so only the received sequences
  // are ruled out.
  EXPECT_THAT(probe.raw_terminal(), ::testing::Not(::testing::HasSubstr("\x1b]0;")));
  EXPECT_THAT(probe.raw_terminal(), ::testing::Not(::testing::HasSubstr("\x1b[31m")));
}

}  // namespace
}  // namespace kivo::test
