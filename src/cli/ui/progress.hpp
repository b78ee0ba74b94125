#pragma once

// The progress facility: one spinner or bar line on standard error, redrawn by
// a steady tick of its own, with lines printed above it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kivo::cli::ui {

enum class BarLook {
  spinner,       // "  {spinner:.cyan} {msg}"
  byte_counter,  // "  {spinner:.cyan} Downloading {bytes} ({bytes_per_sec})"
  bar,  // "  {spinner:.cyan} [{bar:28.cyan/dim}] {percent:>3}% · {bytes}/{total_bytes} · {bytes_per_sec} · ETA {eta}"
};

inline constexpr std::chrono::milliseconds k_tick_interval{80};
inline constexpr std::size_t k_bar_width = 28;

// "512 B", "1.50 KiB", "1.50 MiB", ... (binary units).
std::string human_bytes(std::uint64_t bytes);
// human_bytes of the rate, then "/s".
std::string human_rate(double bytes_per_second);
// "42s", "3m 05s", "1h 02m"; "--" when unknown.
std::string human_eta(std::optional<double> seconds);
// The `width`-cell bar for `fraction` (0 to 1) from "█▉▊▋▌▍▎▏ ": done part cyan, rest dim.
std::string bar_cells(double fraction, std::size_t width, bool colour);

// What one drawing of the line depends on.
struct BarSnapshot {
  BarLook look = BarLook::spinner;
  std::string message;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::size_t tick = 0;
  double bytes_per_second = 0;
};
// The line for `snapshot`, without a line end.
std::string render_bar_line(const BarSnapshot& snapshot, bool colour);

// One line on standard error. Nothing is drawn until the steady tick starts;
// every change is drawn on the next tick. One lock serialises the tick, the
// redraws and the lines printed above.
class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar();  // clears the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void set_look(BarLook look);
  void set_message(std::string message);
  void set_length(std::uint64_t length);
  void set_position(std::uint64_t position);
  // Position 0 and the rate and elapsed time started afresh.
  void reset();
  // Draw now and then every `interval` until finished.
  void enable_steady_tick(std::chrono::milliseconds interval);
  // Write `line` above the bar (or plainly when nothing is drawn) and redraw the bar below it.
  void println(std::string_view line);
  // Stop the tick and clear the line.
  void finish_and_clear();

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
  std::thread m_ticker;
};

}  // namespace kivo::cli::ui
