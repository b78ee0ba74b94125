/*
 * Shows the events of a command's tasks on standard error, from a render task that receives them
 * over a channel. The reporter holds the sending side and the handle of that task; finish() gives
 * up the first and then waits on the second. On a terminal, status and progress events share one
 * bar, and log lines are printed above it. Elsewhere status and log events become plain lines and
 * progress is not shown.
 */
#include <optional>
#include <utility>

#include "cli/ui/progress.hpp"
#include "cli/ui/style.hpp"
#include "cli/ui/terminal.hpp"

namespace kivo::cli {

namespace asio = boost::asio;

namespace {

using namespace ui;

// Puts `text` in as it is. Control characters must be dealt with before this call, which handle()
// does through shown_log_text.
std::string log_line(LogLevel level, std::string_view text) {
  std::string_view glyph = "ℹ";
  Style style = k_cyan;
  switch (level) {
    case LogLevel::info: break;
    case LogLevel::success: glyph = "✓", style = k_green; break;
    case LogLevel::warn: glyph = "!", style = k_yellow; break;
    case LogLevel::error: glyph = "✗", style = k_red; break;
  }
  return "  " + paint(glyph, style, colour_enabled()) + " " + std::string(text);
}

// The text of a log event as it may be shown: a child's own line as it wrote
// it, anything else with the control characters of peer values made visible.
std::string shown_log_text(const task_event::Log& log) { return log.from_child ? log.text : visible_text(log.text); }

// An event that is neither a status nor a log, such as progress, prints nothing, so redirected
// output does not fill up with byte counts.
void render_plain(const TaskEvent& event) {
  if (const auto* status = std::get_if<task_event::Status>(&event)) {
    write_stderr("info: " + visible_text(status->text) + "\n");
  } else if (const auto* log = std::get_if<task_event::Log>(&event)) {
    write_stderr(std::string(log_level_word(log->level)) + ": " + shown_log_text(*log) + "\n");
  }
}

// The one bar all tasks of a command share, and the look it has now.
class InteractiveRenderer {
 public:
  void handle(const TaskEvent& event) {
    if (const auto* status = std::get_if<task_event::Status>(&event)) return on_status(visible_text(status->text));
    if (const auto* progress = std::get_if<task_event::Progress>(&event))
      return on_progress(progress->done, progress->total);
    if (const auto* log = std::get_if<task_event::Log>(&event)) return on_log(log->level, shown_log_text(*log));
  }

  // Without a status or progress event the bar was never started, so there is no line to clear.
  void end() {
    if (m_active) m_bar.finish_and_clear();
  }

 private:
  void on_status(const std::string& text) {
    // A spinner already on screen only changes its message; going through reset() would start its
    // elapsed time afresh.
    if (m_look == BarLook::spinner && m_active) return m_bar.set_message(text);
    m_bar.reset();
    m_bar.set_look(BarLook::spinner);
    m_bar.set_message(text);
    m_bar.enable_steady_tick(k_tick_interval);
    m_look = BarLook::spinner;
    m_active = true;
  }

  void on_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
    // A total of 0 is treated like a missing one and gives the byte counter, as no fraction can be
    // taken of it.
    bool supplied = total && *total != 0;
    // A different total counts as a new transfer: going from 1000 to 2000 fails this test, so the
    // bar is reset and its rate is not carried over.
    bool same_look =
        (m_look == BarLook::byte_counter && !supplied) || (m_look == BarLook::bar && supplied && *total == m_total);
    if (m_active && same_look) return m_bar.set_position(done);
    m_bar.reset();
    if (supplied) {
      m_bar.set_length(*total);
      m_bar.set_look(BarLook::bar);
    } else {
      m_bar.set_look(BarLook::byte_counter);
    }
    m_bar.set_position(done);
    m_bar.enable_steady_tick(k_tick_interval);
    m_look = supplied ? BarLook::bar : BarLook::byte_counter;
    m_total = supplied ? *total : 0;
    m_active = true;
  }

  void on_log(LogLevel level, std::string_view text) {
    std::string line = log_line(level, text);
    // While the bar is drawn the line must go through it: its lock keeps the line and a redraw
    // from mixing.
    if (m_active) return m_bar.println(line);
    write_stderr(line + "\n");
  }

  ProgressBar m_bar;
  bool m_active = false;
  BarLook m_look = BarLook::spinner;
  std::uint64_t m_total = 0;
};

}  // namespace

CliTaskReporter::CliTaskReporter(CliTaskReporter&&) noexcept = default;
CliTaskReporter& CliTaskReporter::operator=(CliTaskReporter&&) noexcept = default;
CliTaskReporter::~CliTaskReporter() = default;

asio::awaitable<void> CliTaskReporter::finish() {
  // The sending side has to go before the join: the render loop ends only when recv() yields no
  // event, so joining while still holding it could wait for ever.
  m_context.reset();
  if (!m_renderer) co_return;
  co_await m_renderer->join();
}

asio::awaitable<CliTaskReporter> start_cli_task_reporter() {
  auto channel = event_channel();
  CliTaskReporter reporter;
  reporter.m_context.emplace(std::move(channel.first));
  bool interactive = stderr_is_terminal();
  // The renderer's own failure is not the command's: joining only waits for its end.
  auto render = render_task_events_task(std::move(channel.second), interactive);
  JoinHandle handle = co_await start_task(std::move(render));
  reporter.m_renderer.emplace(std::move(handle));
  co_return reporter;
}

// Runs until the channel yields no more events. The renderer with its bar lives in this coroutine,
// so the bar is cleared by the time a join on the task returns.
asio::awaitable<void> render_task_events_task(EventReceiver events, bool interactive) {
  if (!interactive) {
    for (;;) {
      std::optional<TaskEvent> event = co_await events.recv();
      if (!event) break;
      render_plain(*event);
    }
    co_return;
  }
  InteractiveRenderer renderer;
  for (;;) {
    std::optional<TaskEvent> event = co_await events.recv();
    if (!event) break;
    renderer.handle(*event);
  }
  renderer.end();
}

}  // namespace kivo::cli
