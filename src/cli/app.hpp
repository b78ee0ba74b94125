#pragma once

// The command-line main and the dispatcher. The process entry (cli/entry.hpp) parses
// the command line and runs run_cli on the async runtime.

#include <boost/asio/awaitable.hpp>

#include "cli/args/cli.hpp"
#include "service/util/error.hpp"

namespace kivo::cli {

// Run the parsed command line and return the exit status: the root help and 0 when no
// command is named, else the command's status; a failure is reported here, once.
boost::asio::awaitable<int> run_cli(Cli cli);

// Run the one command `command` names; hand back its exit status or its error unchanged.
boost::asio::awaitable<Result<int>> dispatch_command(Commands command);

// Turn a command's result into the exit status: a cancelled prompt shows "Cancelled." and
// gives 0; any other error shows its whole chain as the error line and gives 1.
int report_command_result(const Result<int>& result);

// Await `command` and turn its result into the exit status as report_command_result
// does; an exception escaping the command is reported as its error.
boost::asio::awaitable<int> run_and_report(boost::asio::awaitable<Result<int>> command);

}  // namespace kivo::cli
