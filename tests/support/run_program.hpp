#pragma once

// Run a program to its end with standard input from a text (or /dev/null) and
// standard output and error captured; for end-to-end tests of the binary.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

struct ProgramOptions {
  std::filesystem::path cwd;                             // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
  std::vector<std::string> unset;                        // removed from it
  std::string stdin_text;                                // fed through a pipe; empty: /dev/null
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // then the program is killed
};

struct ProgramResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Run `program` with `args` (argv[1] onwards) and wait for it.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProgramOptions& options = {});

}  // namespace kivo::test
