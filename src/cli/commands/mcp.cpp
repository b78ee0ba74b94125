// The mcp command: the process becomes the MCP server on standard input and output.

#include "cli/commands/commands.hpp"
#include "service/mcp/server.hpp"

namespace kivo::cli {

boost::asio::awaitable<Result<int>> run_mcp(McpArgs) {
  int code = co_await mcp_serve_stdio();
  co_return code;
}

}  // namespace kivo::cli
