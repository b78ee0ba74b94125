/*
 * Keeps one progress line on stderr up to date from a background thread. The setters only store
 * values in a mutex-guarded state shared with that thread; each redraw copies this state, adds a
 * rate worked out from recent position samples, and formats the copy with stateless helpers. Other
 * output has to go through println while the line is up, or the two would overwrite each other.
 * Finishing joins the thread before it clears the line, after which ticking can be started again.
 */
#include "cli/ui/progress.hpp"

#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "cli/ui/style.hpp"

namespace kivo::cli::ui {

namespace {

using Clock = std::chrono::steady_clock;

// The spinner style's glyphs: the first nine cycle while running, the last marks a finished spinner.
constexpr std::array<std::string_view, 10> k_spinner_ticks{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// The facility's own default glyphs, kept by the bar look.
constexpr std::array<std::string_view, 9> k_default_ticks{"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈", " "};
// Ordered from full to blank, so index 8 - n is the cell filled by n eighths.
constexpr std::array<std::string_view, 9> k_bar_chars{"█", "▉", "▊", "▋", "▌", "▍", "▎", "▏", " "};
// Position samples older than this no longer count for the rate.
constexpr auto k_rate_window = std::chrono::seconds(3);

std::string format_fixed2(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace

// Divides by 1024 until the value drops below it: 1536 gives "1.50 KiB", 1048576 gives "1.00 MiB".
// Below 1024 the count stays whole.
std::string human_bytes(std::uint64_t bytes) {
  static constexpr std::array<const char*, 6> units{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  value /= 1024.0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return format_fixed2(value) + " " + units[unit];
}

std::string human_rate(double bytes_per_second) {
  // Written as a negation so that NaN is caught too and never reaches the integer casts below.
  if (!(bytes_per_second > 0)) return "0 B/s";
  if (bytes_per_second < 1024.0) return std::to_string(static_cast<std::uint64_t>(bytes_per_second)) + " B/s";
  return human_bytes(static_cast<std::uint64_t>(bytes_per_second)) + "/s";
}

std::string human_eta(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "--";
  // Rounding up keeps a last fraction of a second at "1s" instead of "0s". 125 gives "2m 05s";
  // 3725 gives "1h 02m", with the seconds dropped.
  auto total = static_cast<std::uint64_t>(std::ceil(*seconds));
  char buf[48];
  if (total < 60) {
    std::snprintf(buf, sizeof buf, "%llus", static_cast<unsigned long long>(total));
  } else if (total < 3600) {
    std::snprintf(buf, sizeof buf, "%llum %02llus", static_cast<unsigned long long>(total / 60),
                  static_cast<unsigned long long>(total % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lluh %02llum", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60));
  }
  return buf;
}

std::string bar_cells(double fraction, std::size_t width, bool colour) {
  // Also turns NaN into 0.
  if (!(fraction > 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  double fill = fraction * static_cast<double>(width);
  auto full = static_cast<std::size_t>(fill);
  if (full > width) full = width;
  std::string done;
  for (std::size_t i = 0; i < full; ++i) done += k_bar_chars[0];
  std::size_t rest = width - full;
  if (full < width) {
    // A fraction of 0.53 over 10 cells fills 5.3: five full cells, then 0.3 * 8 = 2.4, cut to 2
    // eighths, which is index 6. Four blanks remain, so the bar still spans 10 cells.
    auto eighths = static_cast<std::size_t>((fill - static_cast<double>(full)) * 8.0);
    if (eighths > 0) {
      done += k_bar_chars[8 - eighths];
      --rest;
    }
  }
  return paint(done, k_cyan, colour) + paint(std::string(rest, ' '), k_dim, colour);
}

std::string render_bar_line(const BarSnapshot& s, bool colour) {
  std::string line = "  ";
  if (s.look == BarLook::bar) {
    // The modulus leaves out the last glyph, a blank, which would make the spinner flicker.
    line += paint(k_default_ticks[s.tick % (k_default_ticks.size() - 1)], k_cyan, colour);
    // A length of zero, as before set_length, must not be divided by.
    double fraction = s.length == 0 ? 0 : static_cast<double>(s.position) / static_cast<double>(s.length);
    // Cut, not rounded, so 999 of 1000 shows 99 and 100 appears only at the full length. A
    // position beyond the length is capped at 100.
    auto percent = static_cast<unsigned>(std::min(1.0, fraction) * 100.0);
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3u", percent);
    std::optional<double> eta;
    // Taking this case first keeps the unsigned subtraction below from wrapping. With bytes left
    // but no rate, the estimate stays empty and prints as "--".
    if (s.position >= s.length)
      eta = 0.0;
    else if (s.bytes_per_second > 0)
      eta = static_cast<double>(s.length - s.position) / s.bytes_per_second;
    line += " [" + bar_cells(fraction, k_bar_width, colour) + "] " + pct + "% · " + human_bytes(s.position) + "/" +
            human_bytes(s.length) + " · " + human_rate(s.bytes_per_second) + " · ETA " + human_eta(eta);
    return line;
  }
  line += paint(k_spinner_ticks[s.tick % (k_spinner_ticks.size() - 1)], k_cyan, colour);
  if (s.look == BarLook::byte_counter)
    line += " Downloading " + human_bytes(s.position) + " (" + human_rate(s.bytes_per_second) + ")";
  else
    line += " " + s.message;
  return line;
}

// Held by shared_ptr from both the bar and its thread. Methods ending in _locked expect the caller
// to hold `mutex` and must not lock it themselves, as it is not recursive.
struct ProgressBar::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  BarSnapshot state;
  // Never empty: the rate reads front() and set_position reads back() without a check.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples{{Clock::now(), 0}};
  std::chrono::milliseconds interval = k_tick_interval;
  bool ticking = false;
  bool stop = false;
  bool drawn = false;

  double rate_locked() const {
    const auto& [since, from] = samples.front();
    // Measured up to now, not to the newest sample, so the rate of a stalled transfer sinks with
    // each redraw.
    double elapsed = std::chrono::duration<double>(Clock::now() - since).count();
    // A span this short would give a wild rate, and a position below the oldest sample would wrap
    // the subtraction.
    if (elapsed < 0.05 || state.position < from) return 0;
    return static_cast<double>(state.position - from) / elapsed;
  }

  std::string line_locked() {
    BarSnapshot snapshot = state;
    snapshot.bytes_per_second = rate_locked();
    std::size_t columns = terminal_columns();
    // One column short of the edge, so no terminal wraps the line.
    return truncate_to_width(render_bar_line(snapshot, colour_enabled()), columns > 1 ? columns - 1 : 1);
  }

  void draw_locked() {
    // Nothing appears before enable_steady_tick, however many values have been set.
    if (!ticking) return;
    write_stderr("\r" + line_locked() + "\x1b[K");
    drawn = true;
  }

  void clear_locked() {
    if (!drawn) return;
    write_stderr("\r\x1b[K");
    drawn = false;
  }
};

ProgressBar::ProgressBar() : m_shared(std::make_shared<Shared>()) {}

// A std::thread destroyed while joinable ends the process, so the ticker is joined here.
ProgressBar::~ProgressBar() { finish_and_clear(); }

void ProgressBar::set_look(BarLook look) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->state.look = look;
}

void ProgressBar::set_message(std::string message) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->state.message = std::move(message);
}

void ProgressBar::set_length(std::uint64_t length) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->state.length = length;
}

void ProgressBar::set_position(std::uint64_t position) {
  std::lock_guard lock(m_shared->mutex);
  auto& s = *m_shared;
  auto now = Clock::now();
  // A step backwards means the count started over; older samples would distort the new rate.
  if (position < s.samples.back().second) s.samples.clear();
  // Added before the old ones are dropped, and the loop below spares the last, so one sample
  // always remains.
  s.samples.emplace_back(now, position);
  while (s.samples.size() > 1 && now - s.samples.front().first > k_rate_window) s.samples.pop_front();
  s.state.position = position;
}

void ProgressBar::reset() {
  std::lock_guard lock(m_shared->mutex);
  m_shared->state.position = 0;
  m_shared->samples.assign(1, {Clock::now(), 0});
}

void ProgressBar::enable_steady_tick(std::chrono::milliseconds interval) {
  std::lock_guard lock(m_shared->mutex);
  auto& s = *m_shared;
  s.interval = interval;
  // While a ticker runs, a further call only changes the interval, which the thread picks up on
  // its next round, and redraws at once.
  bool start = !s.ticking;
  s.ticking = true;
  s.draw_locked();
  if (!start) return;
  if (m_ticker.joinable()) m_ticker.join();
  // Captures the shared state and not `this`, so the thread never touches the bar object.
  m_ticker = std::thread([shared = m_shared] {
    std::unique_lock lock(shared->mutex);
    auto next = Clock::now() + shared->interval;
    while (!shared->stop) {
      // Waiting releases the mutex, which lets the setters in. True means stop was requested;
      // false means the deadline passed and a redraw is due.
      if (shared->wake.wait_until(lock, next, [&] { return shared->stop; })) break;
      // Counted from the previous deadline, not from now, so drawing time does not add up to a
      // drift.
      next += shared->interval;
      ++shared->state.tick;
      shared->draw_locked();
    }
  });
}

void ProgressBar::println(std::string_view line) {
  std::lock_guard lock(m_shared->mutex);
  auto& s = *m_shared;
  // Erasing, the text and the redrawn line go out in one write under the lock, so no tick can land
  // between them.
  std::string out = s.drawn ? "\r\x1b[K" : "";
  out += line;
  out += '\n';
  if (s.ticking) {
    out += "\r" + s.line_locked() + "\x1b[K";
    s.drawn = true;
  }
  write_stderr(out);
}

void ProgressBar::finish_and_clear() {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stop = true;
  }
  m_shared->wake.notify_all();
  // Joined with the mutex released, since the thread needs it to see `stop` and leave. Clearing
  // before the join would let one more tick bring the line back.
  if (m_ticker.joinable()) m_ticker.join();
  std::lock_guard lock(m_shared->mutex);
  m_shared->state.position = m_shared->state.length;
  m_shared->clear_locked();
  m_shared->ticking = false;
  // Left set, it would make the next ticker end at once. A repeated finish finds no thread and no
  // drawn line, so the destructor may follow an explicit call.
  m_shared->stop = false;
}

}  // namespace kivo::cli::ui
