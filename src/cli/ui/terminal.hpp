#pragma once

// The terminal UI of the command line: line operations, prompts, the spinner
// wrapper and the task-event renderer. Everything here writes to standard error.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/join_handle.hpp"
#include "service/util/error.hpp"

namespace kivo::cli {

// True when standard input and standard error are both terminals (tested afresh).
bool is_interactive_terminal();
// True when standard error is a terminal (spinner and renderer).
bool stderr_is_terminal();

// The error a cancelled prompt returns: "Operation cancelled by user.", kind user_cancelled.
Error user_cancelled();

// Line operations: interactive form drawn on the terminal, plain form otherwise.
void cli_intro(std::string_view title);         // plain: nothing
void cli_outro(std::string_view message);       // plain: "success: {}\n"
void cli_outro_cancel(std::string_view message);  // plain: "info: {}\n"
void cli_log_info(std::string_view text);       // plain: "info: {}\n"
void cli_log_success(std::string_view text);    // plain: "success: {}\n"
void cli_log_warn(std::string_view text);       // plain: "warn: {}\n"
void cli_error_line(std::string_view text);     // plain: "error: {}\n"

struct SelectOption {
  std::string label;
  std::string hint;  // empty: no hint
};

// Single choice; the index of the chosen option.
Result<std::size_t> cli_select(std::string_view title, const std::vector<SelectOption>& options, std::size_t initial);
// Yes/no with a preset answer.
Result<bool> cli_confirm(std::string_view title, bool initial);
// Multiple choice of platforms; the ticked indices in list order.
Result<std::vector<std::size_t>> cli_select_download_platforms(const std::vector<SelectOption>& options,
                                                               const std::vector<std::size_t>& selected);
// Single-line text input. An empty answer takes `default_value`; `validate`
// returns an error message to show (and ask again) or nothing. Interactive only:
// callers check is_interactive_terminal first (otherwise it fails with
// "Interactive input required for \"{title}\". Pass the value via CLI arguments.").
Result<std::string> cli_text_input(std::string_view title, std::string_view placeholder,
                                   std::string_view default_value,
                                   const std::function<std::optional<std::string>(std::string_view)>& validate);
// Masked password input: every typed character echoes as "•". Interactive only
// (otherwise it fails with "Password input for \"{title}\" requires an interactive terminal.").
Result<std::string> cli_password_input(std::string_view title);

// A spinner on standard error (or "info: {message}" when it is not a terminal)
// while `work` runs; cleared afterwards. Returns `work`'s result unchanged.
class Spinner {
 public:
  explicit Spinner(std::string message);
  ~Spinner();  // finishes and clears the line
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  struct State;
  State* m_state;
};

template <class T>
boost::asio::awaitable<T> with_spinner(std::string message, boost::asio::awaitable<T> work) {
  Spinner spinner(std::move(message));
  T result = co_await std::move(work);
  co_return result;
}

// A command's task context together with its running renderer.
class CliTaskReporter {
 public:
  CliTaskReporter(CliTaskReporter&&) noexcept;
  CliTaskReporter& operator=(CliTaskReporter&&) noexcept;
  ~CliTaskReporter();

  TaskContext& context() { return *m_context; }
  // Drop the context and wait until the renderer has drawn every queued event.
  boost::asio::awaitable<void> finish();

 private:
  friend boost::asio::awaitable<CliTaskReporter> start_cli_task_reporter();
  CliTaskReporter() = default;
  std::optional<TaskContext> m_context;
  std::optional<JoinHandle> m_renderer;
};

// Create the channel and the context, and spawn the renderer on the caller's executor.
boost::asio::awaitable<CliTaskReporter> start_cli_task_reporter();

// Draw task events until the channel is closed and drained.
boost::asio::awaitable<void> render_task_events_task(EventReceiver events, bool interactive);

}  // namespace kivo::cli
