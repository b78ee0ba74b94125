/*
 * Writes messages to stderr in one of two forms, chosen anew at each call: a framed, coloured line
 * when a user sits at a terminal, else a plain "level: text" line. Message text goes through
 * visible_text before it is painted, so that step never touches the colour codes added here. An
 * intro opens the frame, log lines continue it, and an outro closes it.
 */
#include <string>
#include <string_view>

#include <unistd.h>

#include "cli/ui/frame.hpp"
#include "cli/ui/style.hpp"
#include "cli/ui/terminal.hpp"

namespace kivo::cli {

namespace {

using namespace ui;

// `symbol` and the first line of `text`; later lines under `continuation`.
// `text` is already visible (painted texts are made so before they are painted).
std::string framed(std::string_view symbol, std::string_view text, std::string_view continuation) {
  // With symbol "●" and continuation "│", the text "a\nb" becomes "●  a", then "│  b", each ended
  // by a newline.
  std::string out(symbol);
  out += "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') {
      out += continuation;
      out += "  ";
    }
  }
  out += '\n';
  return out;
}

void plain_line(std::string_view level, std::string_view text) {
  std::string out(level);
  out += ": ";
  out += visible_text(text);
  out += '\n';
  write_stderr(out);
}

// A log line of the frame followed by a bare bar, which spaces it from what comes next.
void frame_log(std::string_view symbol, Style style, std::string_view text) {
  bool colour = colour_enabled();
  // Serves twice: as the prefix of later text lines and as the spacer line at the end.
  std::string bar = paint(k_frame_bar, k_gray, colour);
  write_stderr(framed(paint(symbol, style, colour), visible_text(text), bar) + bar + "\n");
}

}  // namespace

// Prompts need keys from stdin and draw on stderr, so both must be terminals. Redirecting stdout
// alone keeps the framed form.
bool is_interactive_terminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// The error kind lets a caller tell a cancel from a failure without comparing texts.
Error user_cancelled() { return Error("Operation cancelled by user.", ErrorKind::user_cancelled); }

void cli_intro(std::string_view title) {
  // Has no plain form: without a terminal the title is dropped, unlike the messages below.
  if (!is_interactive_terminal()) return;
  bool colour = colour_enabled();
  std::string out = paint(k_frame_start, k_gray, colour) + "  " +
                    paint(visible_text(title), Style{.colour = Colour::cyan, .bold = true}, colour) + "\n" +
                    paint(k_frame_bar, k_gray, colour) + "\n";
  write_stderr(out);
}

void cli_outro(std::string_view message) {
  if (!is_interactive_terminal()) return plain_line("success", message);
  bool colour = colour_enabled();
  // The frame ends here, so later lines are indented with a blank instead of a bar, and the extra
  // newline leaves an empty row after the command's output.
  write_stderr(framed(paint(k_frame_end, k_gray, colour), paint(visible_text(message), k_green, colour), " ") + "\n");
}

void cli_outro_cancel(std::string_view message) {
  // Off a terminal a cancel is reported at level info, not as an error.
  if (!is_interactive_terminal()) return plain_line("info", message);
  bool colour = colour_enabled();
  write_stderr(framed(paint(k_frame_end, k_gray, colour), paint(visible_text(message), k_red, colour), " ") + "\n");
}

void cli_log_info(std::string_view text) {
  if (!is_interactive_terminal()) return plain_line("info", text);
  frame_log(k_symbol_info, k_cyan, text);
}

void cli_log_success(std::string_view text) {
  if (!is_interactive_terminal()) return plain_line("success", text);
  frame_log(k_symbol_success, k_green, text);
}

void cli_log_warn(std::string_view text) {
  if (!is_interactive_terminal()) return plain_line("warn", text);
  frame_log(k_symbol_warn, k_yellow, text);
}

void cli_error_line(std::string_view text) {
  if (!is_interactive_terminal()) return plain_line("error", text);
  bool colour = colour_enabled();
  // Unlike the log lines, no spacer bar follows.
  write_stderr(framed(paint(k_symbol_error, k_red, colour), visible_text(text), paint(k_frame_bar, k_gray, colour)));
}

}  // namespace kivo::cli
