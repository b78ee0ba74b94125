#pragma once

// Run the built kivo-devtool as a child process with standard input from /dev/null and
// standard output and error captured through pipes (so neither is a terminal).

#include <string>
#include <vector>

namespace kivo::test {

struct ProcessOutput {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

ProcessOutput run_devtool(const std::vector<std::string>& args);

}  // namespace kivo::test
