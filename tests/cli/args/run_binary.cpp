/*
 * Runs the devtool binary to its end and repacks the result as ProcessOutput.
 */
#include "run_binary.hpp"

#include "support/run_program.hpp"

namespace kivo::test {

ProcessOutput run_devtool(const std::vector<std::string>& args) {
  auto r = run_program(KIVO_DEVTOOL_BIN, args);
  return {r.exit_code, std::move(r.out), std::move(r.err)};
}

}  // namespace kivo::test
