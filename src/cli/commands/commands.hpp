#pragma once

// One operation per command. Each returns the process exit status or the error that
// the command-line main reports; none prints its own error.

#include <boost/asio/awaitable.hpp>

#include "cli/args/cli.hpp"
#include "service/util/error.hpp"

namespace kivo::cli {

boost::asio::awaitable<Result<int>> run_init(InitArgs args);
boost::asio::awaitable<Result<int>> run_download(DownloadArgs args);
boost::asio::awaitable<Result<int>> run_update(UpdateArgs args);
boost::asio::awaitable<Result<int>> run_switch(SwitchArgs args);
boost::asio::awaitable<Result<int>> run_run(RunArgs args);
boost::asio::awaitable<Result<int>> run_debug(DebugArgs args);
boost::asio::awaitable<Result<int>> run_mcp(McpArgs args);
boost::asio::awaitable<Result<int>> run_pack(PackArgs args);
boost::asio::awaitable<Result<int>> run_schema(SchemaArgs args);
boost::asio::awaitable<Result<int>> run_ui_schema(UiSchemaArgs args);

}  // namespace kivo::cli
