/*
 * Checks the text pieces of the progress display without a terminal: byte counts, rates, remaining
 * time, bar cells and column widths. It also checks the whole line that render_bar_line() makes
 * from a BarSnapshot. Expectations are exact, so one changed glyph or blank fails a test.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/ui/progress.hpp"
#include "cli/ui/style.hpp"

namespace kivo::test {
namespace {

using namespace kivo::cli::ui;

TEST(ProgressFormat, HumanBytesUseBinaryUnits) {
  // Counts below 1024 stay whole bytes; larger ones get two decimals, as in 1572864 / 1048576 =
  // 1.50 MiB.
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "0 B"},         {1023, "1023 B"},      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"}, {1572864, "1.50 MiB"}, {5ull << 30, "5.00 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_bytes(c.bytes), c.expected) << c.bytes;
  EXPECT_EQ(human_rate(0), "0 B/s");
  EXPECT_EQ(human_rate(512.7), "512 B/s");
  EXPECT_EQ(human_rate(3 * 1048576.0), "3.00 MiB/s");
}

TEST(ProgressFormat, RemainingTime) {
  // Seconds round up, so 1.2 gives 2s. In the hour form they are dropped: 7380 is 2 hours and 180
  // seconds, shown as 2h 03m.
  struct Case {
    std::optional<double> seconds;
    const char* expected;
  } cases[] = {{std::nullopt, "--"}, {0.0, "0s"}, {1.2, "2s"}, {59.0, "59s"}, {65.0, "1m 05s"}, {7380.0, "2h 03m"}};
  for (const auto& c : cases) EXPECT_EQ(human_eta(c.seconds), c.expected) << c.expected;
}

TEST(ProgressFormat, BarCellsFillInEighths) {
  // Eight cells hold 64 eighths: 1/16 is 4 of them, half a cell, and 7/64 is 7. A fraction above 1
  // is capped, and the width stays at 8 columns.
  struct Case {
    double fraction;
    std::string expected;
  } cases[] = {
      {0.0, std::string(8, ' ')}, {1.0, "████████"},      {2.0, "████████"},      {0.5, "████    "},
      {1.0 / 16, "▌       "},     {7.0 / 64, "▉       "}, {3.0 / 64, "▍       "}, {1.0 / 64, "▏       "},
      {1.0 / 128, "        "},  // less than an eighth of a cell shows nothing yet
  };
  for (const auto& c : cases) EXPECT_EQ(bar_cells(c.fraction, 8, false), c.expected) << c.fraction;
  EXPECT_EQ(bar_cells(0.5, 4, true), "\x1b[36m██\x1b[0m\x1b[2m  \x1b[0m");
}

TEST(ProgressFormat, TheThreeLooks) {
  BarSnapshot spinner{.look = BarLook::spinner, .message = "Fetching"};
  EXPECT_EQ(render_bar_line(spinner, false), "  ⠋ Fetching");
  spinner.tick = 8;
  EXPECT_EQ(render_bar_line(spinner, false), "  ⠇ Fetching");
  spinner.tick = 9;  // nine glyphs cycle; the tenth is for a finished spinner
  EXPECT_EQ(render_bar_line(spinner, false), "  ⠋ Fetching");
  EXPECT_EQ(render_bar_line(spinner, true), "  \x1b[36m⠋\x1b[0m Fetching");

  BarSnapshot counter{.look = BarLook::byte_counter, .message = "hidden", .position = 1536, .bytes_per_second = 2048};
  EXPECT_EQ(render_bar_line(counter, false), "  ⠋ Downloading 1.50 KiB (2.00 KiB/s)");

  // Half of the 28 cells is 14, and the 512 bytes left at 256 B/s take 2 s. The percentage is
  // padded to three places so the line does not shift.
  BarSnapshot bar{.look = BarLook::bar, .position = 512, .length = 1024, .bytes_per_second = 256};
  EXPECT_EQ(render_bar_line(bar, false), "  ⠁ [██████████████              ]  50% · 512 B/1.00 KiB · 256 B/s · ETA 2s");
  bar.position = 1024;
  bar.tick = 1;
  EXPECT_EQ(render_bar_line(bar, false),
            "  ⠂ [████████████████████████████] 100% · 1.00 KiB/1.00 KiB · 256 B/s · ETA 0s");
}

TEST(ProgressFormat, WidthSkipsEscapesAndCountsWideCharacters) {
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("\x1b[36mé\x1b[0m ·"), 3u);
  EXPECT_EQ(display_width("中文"), 4u);
  // The reset after the cut is kept, or the colour would run on.
  EXPECT_EQ(truncate_to_width("\x1b[36mabcdef\x1b[0m", 3), "\x1b[36mabc\x1b[0m");
  // The third character would reach column 6, so the cut comes at 4 columns, not 5.
  EXPECT_EQ(truncate_to_width("中文字", 5), "中文");
}

}  // namespace
}  // namespace kivo::test
