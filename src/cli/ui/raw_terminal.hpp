#pragma once

// Standard input in raw mode for the prompts, and the keys read from it.

#include <memory>
#include <string>

#include "service/util/error.hpp"

namespace kivo::cli::ui {

enum class KeyCode { character, space, enter, backspace, up, down, left, right, escape, interrupt, other };

struct Key {
  KeyCode code = KeyCode::other;
  std::string text;  // the UTF-8 character of `character`
};

// Standard input switched to raw mode with the cursor hidden on standard error.
// The terminal settings and the cursor come back on destruction, at exit, and
// when SIGINT or SIGTERM arrives meanwhile (the signal is then raised again).
class RawTerminal {
 public:
  // Enter raw mode; fails when standard input's settings cannot be read or changed.
  static Result<std::unique_ptr<RawTerminal>> open();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Wait for the next key; Ctrl+C arrives as `interrupt`. Fails when input ends or cannot be read.
  Result<Key> read_key();

 private:
  RawTerminal() = default;
  // Read what is available into the buffer, waiting at most `timeout_ms` (-1: forever).
  // False on time-out.
  Result<bool> fill(int timeout_ms);
  std::string m_buffer;
};

}  // namespace kivo::cli::ui
