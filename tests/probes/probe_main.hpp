#pragma once

// What the test-only front doors share: the command line after their own
// arguments parsed exactly as kivo-devtool parses it, and the command run and
// reported exactly as kivo-devtool runs and reports it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/app.hpp"
#include "cli/args/cli.hpp"
#include "service/util/runtime.hpp"

namespace kivo::probe {

// End the process at once, its output flushed: no destructor may wait for work
// still running on the runtime.
[[noreturn]] inline void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// "kivo-devtool {command}" followed by argv[first] onwards, parsed as the
// program parses it; a parse exit (a usage error, help) is written to standard
// error and ends the process with its code.
template <class Args>
Args parse_command_line(const char* command, int argc, char** argv, int first) {
  std::vector<std::string> line{"kivo-devtool", command};
  for (int i = first; i < argc; ++i) line.emplace_back(argv[i]);
  auto parsed = cli::Cli::parse_from(line);
  if (!parsed) {
    std::fputs(parsed.error().text.c_str(), stderr);
    end_process(parsed.error().code);
  }
  return std::get<Args>(std::move(*parsed->command));
}

// Run `command` on a runtime of its own, report its result and end the process
// with its exit status.
[[noreturn]] inline void run_to_exit(boost::asio::awaitable<Result<int>> command) {
  Runtime runtime;
  int status = runtime.block_on(cli::run_and_report(std::move(command)));
  end_process(status);
}

}  // namespace kivo::probe
