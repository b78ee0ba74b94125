// Commands whose operation is not part of this build yet. Each entry stands alone so
// that the file that brings a command removes exactly its entry here.

#include <string>

#include "cli/commands/commands.hpp"

namespace kivo::cli {

namespace {

Result<int> not_built(const char* command) {
  return fail(std::string("The `") + command + "` command is not available in this build.");
}

}  // namespace

boost::asio::awaitable<Result<int>> run_debug(DebugArgs) { co_return not_built("debug"); }

}  // namespace kivo::cli
