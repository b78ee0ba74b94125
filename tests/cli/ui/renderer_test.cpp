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
    co_await reporter.finish();
    co_await reporter.finish();
  }());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "info: only line\n");
}

TEST(TaskRenderer, LogLinesOnlyDrawNoSpinnerAndClearNothing) {
  ProbeSession probe({"render", "logs"}, ProbeOptions{.env = {{"NO_COLOR", "1"}}});
  probe.wait();
  EXPECT_EQ(probe.out(), "ok finished\n");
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
      at = found;
    }
    EXPECT_TRUE(drawn.ends_with(" Finishing\x1b[K\r\x1b[K")) << drawn;
  }
}

}  // namespace
}  // namespace kivo::test
