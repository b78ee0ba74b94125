/*
 * Reads one line of text from the terminal key by key, shown as typed or masked. Both public calls
 * refuse to prompt without an interactive terminal, then share one loop that draws the field,
 * waits for a key, and edits the value or ends. A rejected answer keeps the loop running with the
 * reason drawn below the field. Every way out of the loop commits the live area first, so the
 * closed prompt stays on screen.
 */
#include <string>

#include "cli/ui/prompt_frame.hpp"
#include "cli/ui/raw_terminal.hpp"
#include "cli/ui/terminal.hpp"

namespace kivo::cli {

namespace {

using namespace ui;

enum class Echo { plain, masked };

// Gives one mask per character, not per byte: UTF-8 continuation bytes have the top bits 10 and
// are skipped, so "é" (C3 A9) yields a single mask.
std::string masked(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += k_mask;
  return out;
}

// One line of input, drawn with a painted cursor since the real one stays hidden.
Result<std::string> read_line(std::string_view title, std::string_view placeholder, std::string_view default_value,
                              const std::function<std::optional<std::string>(std::string_view)>* validate, Echo echo) {
  auto terminal = RawTerminal::open();
  if (!terminal) return fail(terminal.error());
  PromptLook look = prompt_look();
  Style cursor_style{.inverse = true};
  LiveArea area;
  std::string value;
  std::optional<std::string> problem;
  auto shown = [&] { return echo == Echo::masked ? masked(value) : value; };

  for (;;) {
    std::string field;
    // The placeholder is only a hint; Enter on an empty field answers with `default_value`
    // instead.
    if (value.empty() && !placeholder.empty()) {
      std::string_view rest = placeholder;
      // Grows to the byte length of the first character, so that the colour codes do not split it:
      // for "élan" it becomes 2.
      std::size_t first = 1;
      while (first < rest.size() && (static_cast<unsigned char>(rest[first]) & 0xC0) == 0x80) ++first;
      // Without colour the cursor would hide the placeholder's first letter.
      field = look.colour ? paint(rest.substr(0, first), cursor_style, true) + paint(rest.substr(first), k_dim, true)
                          : std::string(rest) + "_";
    } else {
      field = shown() + (look.colour ? paint(" ", cursor_style, true) : std::string("_"));
    }
    if (problem) {
      area.draw({look.title(PromptState::invalid, title), look.body(field),
                 paint(k_frame_end, k_yellow, look.colour) + "  " + paint(*problem, k_yellow, look.colour)});
    } else {
      area.draw({look.title(PromptState::active, title), look.body(field), look.end()});
    }

    auto key = (*terminal)->read_key();
    if (!key) {
      area.commit(look.closed(PromptState::cancelled, title, shown()));
      return fail(key.error());
    }
    switch (key->code) {
      case KeyCode::escape:
      case KeyCode::interrupt:
        area.commit(look.closed(PromptState::cancelled, title, shown()));
        return fail(user_cancelled());
      case KeyCode::enter: {
        // The default is put in before validation, so it has to pass the same check as typed text.
        std::string answer = value.empty() ? std::string(default_value) : value;
        if (validate && *validate) {
          problem = (*validate)(answer);
          // Leaves the switch, not the loop: the typed value is kept for correction and the next
          // pass draws the problem.
          if (problem) break;
        }
        area.commit(look.closed(PromptState::submitted, title, echo == Echo::masked ? masked(answer) : answer));
        return answer;
      }
      case KeyCode::backspace:
        pop_utf8_char(value);
        // An edit makes the old complaint stale, so the frame goes back to its active look. Keys
        // that edit nothing leave it standing.
        problem.reset();
        break;
      case KeyCode::character:
      case KeyCode::space:
        value += key->text;
        problem.reset();
        break;
      default: break;
    }
  }
}

}  // namespace

Result<std::string> cli_text_input(std::string_view title, std::string_view placeholder, std::string_view default_value,
                                   const std::function<std::optional<std::string>(std::string_view)>& validate) {
  // The validator may be an empty function; read_line tests both the pointer and the function
  // before calling it.
  if (!is_interactive_terminal())
    return fail("Interactive input required for \"" + std::string(title) + "\". Pass the value via CLI arguments.");
  return read_line(title, placeholder, default_value, &validate, Echo::plain);
}

Result<std::string> cli_password_input(std::string_view title) {
  if (!is_interactive_terminal())
    return fail("Password input for \"" + std::string(title) + "\" requires an interactive terminal.");
  // With no validator, Enter is accepted even on an untouched field.
  return read_line(title, {}, {}, nullptr, Echo::masked);
}

}  // namespace kivo::cli
