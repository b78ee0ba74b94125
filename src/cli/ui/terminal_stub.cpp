// Plain forms of the line operations the command-line main uses, until the terminal UI
// lands; remove this file when it does.

#include <cstdio>
#include <string>

#include "cli/ui/terminal.hpp"

namespace kivo::cli {

namespace {
void write_line(const char* prefix, std::string_view text) {
  std::string line = std::string(prefix) + std::string(text) + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}
}  // namespace

void cli_outro_cancel(std::string_view message) { write_line("info: ", message); }
void cli_error_line(std::string_view text) { write_line("error: ", text); }

}  // namespace kivo::cli
