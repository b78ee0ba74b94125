/*
 * Asks three kinds of question on the terminal: pick one option, answer yes or no, tick several
 * options. Each function checks for an interactive terminal before it opens raw mode, then loops:
 * build the lines from the current state, draw them, wait for one key, change the state. The raw
 * terminal is a local, so raw mode ends on every way out of the function. A loop ends on a submit,
 * on Esc or Ctrl+C, or when reading a key fails, and each ending commits a closed prompt with the
 * answer as it then stood.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "cli/ui/prompt_frame.hpp"
#include "cli/ui/raw_terminal.hpp"
#include "cli/ui/terminal.hpp"

namespace kivo::cli {

namespace {

using namespace ui;

constexpr std::string_view k_platforms_title = "Select platforms to download (Space to toggle, Enter to confirm)";

// The vertical and the horizontal keys count alike, so one test serves both the option lists and
// the side-by-side Yes / No.
bool is_previous(const Key& key) {
  return key.code == KeyCode::up || key.code == KeyCode::left ||
         (key.code == KeyCode::character && (key.text == "k" || key.text == "h"));
}

bool is_next(const Key& key) {
  return key.code == KeyCode::down || key.code == KeyCode::right ||
         (key.code == KeyCode::character && (key.text == "j" || key.text == "l"));
}

// Raw mode turns off the terminal's own signal keys, so Ctrl+C arrives here as a key and has to be
// handled like Esc.
bool is_leave(KeyCode code) { return code == KeyCode::escape || code == KeyCode::interrupt; }

// Label and hint are made visible before paint() adds its escape codes, so that those codes are
// not themselves turned into visible text.
std::string option_text(const SelectOption& option, const PromptLook& look) {
  std::string text = visible_text(option.label);
  if (!option.hint.empty()) text += " " + paint("(" + visible_text(option.hint) + ")", k_dim, look.colour);
  return text;
}

// Move `cursor` one step for `key` within [0, count); no wrapping.
bool move_cursor(const Key& key, std::size_t count, std::size_t& cursor) {
  // The result tells whether the key was a movement key, not whether the cursor moved: at an end
  // of the list it is still true.
  if (is_previous(key)) {
    if (cursor > 0) --cursor;
    return true;
  }
  if (is_next(key)) {
    // With 3 options the cursor stops at 2, since 2 + 1 < 3 is false. Adding to the cursor instead
    // of subtracting from `count` also keeps a count of 0 from wrapping round.
    if (cursor + 1 < count) ++cursor;
    return true;
  }
  return false;
}

}  // namespace

// Returns the index into `options` of the entry under the cursor when Enter is pressed. Having no
// options is a failure here, because there is no index to return.
Result<std::size_t> cli_select(std::string_view title, const std::vector<SelectOption>& options, std::size_t initial) {
  if (!is_interactive_terminal())
    return fail("Interactive selection required for \"" + std::string(title) +
                "\". Pass the option via CLI arguments.");
  if (options.empty()) return fail("No options available for \"" + std::string(title) + "\".");

  // An `initial` past the end falls back to the last option: with 3 options, 7 becomes 2. The
  // check for empty options must come first, or size() - 1 would wrap round.
  std::size_t cursor = std::min(initial, options.size() - 1);
  auto terminal = RawTerminal::open();
  if (!terminal) return fail(terminal.error());
  PromptLook look = prompt_look();
  LiveArea area;
  for (;;) {
    std::vector<std::string> lines{look.title(PromptState::active, title)};
    for (std::size_t i = 0; i < options.size(); ++i) {
      std::string mark = i == cursor ? paint(k_radio_on, k_green, look.colour) : paint(k_radio_off, k_dim, look.colour);
      lines.push_back(look.body(mark + " " + option_text(options[i], look)));
    }
    lines.push_back(look.end());
    area.draw(lines);

    auto key = (*terminal)->read_key();
    if (!key) {
      // A failed read closes the prompt in the same way as a cancel, but passes on the read's own
      // error instead of user_cancelled().
      area.commit(look.closed(PromptState::cancelled, title, options[cursor].label));
      return fail(key.error());
    }
    if (key->code == KeyCode::enter) {
      area.commit(look.closed(PromptState::submitted, title, options[cursor].label));
      return cursor;
    }
    if (is_leave(key->code)) {
      area.commit(look.closed(PromptState::cancelled, title, options[cursor].label));
      return fail(user_cancelled());
    }
    // The result is not needed: a key that moves nothing just leads to the same lines being drawn
    // again.
    move_cursor(*key, options.size(), cursor);
  }
}

// Enter submits the choice shown, while y and n set the answer and submit it in one key press.
// `initial` is the choice marked at the start.
Result<bool> cli_confirm(std::string_view title, bool initial) {
  if (!is_interactive_terminal())
    return fail("Confirmation required for \"" + std::string(title) +
                "\". Re-run in an interactive terminal or pass --yes.");

  bool yes = initial;
  auto terminal = RawTerminal::open();
  if (!terminal) return fail(terminal.error());
  PromptLook look = prompt_look();
  LiveArea area;
  // Captures `yes` by reference, so each closing line shows the answer at that moment and not the
  // initial one.
  auto answer = [&yes] { return std::string(yes ? "Yes" : "No"); };
  for (;;) {
    auto choice = [&look](bool on, std::string_view text) {
      return on ? paint(k_radio_on, k_green, look.colour) + " " + std::string(text)
                : paint(k_radio_off, k_dim, look.colour) + " " + paint(text, k_dim, look.colour);
    };
    area.draw({look.title(PromptState::active, title), look.body(choice(yes, "Yes") + " / " + choice(!yes, "No")),
               look.end()});

    auto key = (*terminal)->read_key();
    if (!key) {
      area.commit(look.closed(PromptState::cancelled, title, answer()));
      return fail(key.error());
    }
    if (is_leave(key->code)) {
      area.commit(look.closed(PromptState::cancelled, title, answer()));
      return fail(user_cancelled());
    }
    bool submit = key->code == KeyCode::enter;
    if (key->code == KeyCode::character && (key->text == "y" || key->text == "Y")) {
      yes = true;
      submit = true;
    } else if (key->code == KeyCode::character && (key->text == "n" || key->text == "N")) {
      yes = false;
      submit = true;
    } else if (is_previous(*key) || is_next(*key)) {
      // With two choices a step either way is a flip, so unlike the lists this one goes round.
      yes = !yes;
    }
    if (submit) {
      area.commit(look.closed(PromptState::submitted, title, answer()));
      return yes;
    }
  }
}

// Starts with the entries of `selected` ticked and returns the ticked indices in ascending order,
// whatever the order of `selected`.
Result<std::vector<std::size_t>> cli_select_download_platforms(const std::vector<SelectOption>& options,
                                                               const std::vector<std::size_t>& selected) {
  if (!is_interactive_terminal())
    return fail("Interactive selection required for \"" + std::string(k_platforms_title) +
                "\". Pass options via CLI arguments.");
  // Nothing to choose from is an empty choice, not a failure as in cli_select. Past this point
  // index 0 exists, which the cursor and the toggle rely on.
  if (options.empty()) return std::vector<std::size_t>{};

  // One flag per option makes duplicates harmless, and indices out of range are skipped: with 3
  // options, {2, 2, 9} ticks only the last one.
  std::vector<bool> ticked(options.size(), false);
  for (std::size_t index : selected)
    if (index < options.size()) ticked[index] = true;
  std::size_t cursor = 0;

  auto terminal = RawTerminal::open();
  if (!terminal) return fail(terminal.error());
  PromptLook look = prompt_look();
  LiveArea area;
  auto answer = [&] {
    std::string text;
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (!ticked[i]) continue;
      if (!text.empty()) text += ", ";
      text += options[i].label;
    }
    // Made visible by the closed prompt that shows it.
    return text.empty() ? std::string("none") : text;
  };
  for (;;) {
    std::vector<std::string> lines{look.title(PromptState::active, k_platforms_title)};
    for (std::size_t i = 0; i < options.size(); ++i) {
      std::string pointer = i == cursor ? paint(k_pointer, k_cyan, look.colour) : std::string(" ");
      std::string box = ticked[i] ? paint(k_check_on, k_green, look.colour) : paint(k_check_off, k_dim, look.colour);
      lines.push_back(look.body(pointer + " " + box + " " + option_text(options[i], look)));
    }
    lines.push_back(look.end());
    area.draw(lines);

    auto key = (*terminal)->read_key();
    if (!key) {
      area.commit(look.closed(PromptState::cancelled, k_platforms_title, answer()));
      return fail(key.error());
    }
    if (is_leave(key->code)) {
      area.commit(look.closed(PromptState::cancelled, k_platforms_title, answer()));
      return fail(user_cancelled());
    }
    // Enter is accepted with nothing ticked: the closed prompt then says "none" and the result is
    // an empty vector.
    if (key->code == KeyCode::enter) {
      area.commit(look.closed(PromptState::submitted, k_platforms_title, answer()));
      std::vector<std::size_t> chosen;
      for (std::size_t i = 0; i < options.size(); ++i)
        if (ticked[i]) chosen.push_back(i);
      return chosen;
    }
    if (key->code == KeyCode::space) {
      // Space acts on the row under the cursor and leaves the cursor there; the next pass draws
      // the new box.
      ticked[cursor] = !ticked[cursor];
      continue;
    }
    move_cursor(*key, options.size(), cursor);
  }
}

}  // namespace kivo::cli
