// The init command with the addresses it downloads from pointed elsewhere: a
// test-only front door, since the built-in addresses have no switch of their
// own. Usage: kivo_init_probe TEMPLATE_URL NODE_DIST_BASE_URL [init arguments...]
// Everything after the two addresses is parsed and reported exactly as
// kivo-devtool parses "init ..." and reports its result.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/args/cli.hpp"
#include "cli/commands/init.hpp"
#include "service/util/runtime.hpp"

namespace {

using namespace kivo;
using namespace kivo::cli;

boost::asio::awaitable<int> run(InitArgs args, ProjectSources sources) {
  Result<int> result = 0;
  try {
    auto r = co_await run_init_with_sources(std::move(args), std::move(sources));
    result = std::move(r);
  } catch (...) {
    result = fail(error_from_exception(std::current_exception()));
  }
  co_return report_command_result(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kivo_init_probe TEMPLATE_URL NODE_DIST_BASE_URL [name]\n");
    return 64;
  }
  std::vector<std::string> line{"kivo-devtool", "init"};
  for (int i = 3; i < argc; ++i) line.emplace_back(argv[i]);
  auto parsed = Cli::parse_from(line);
  if (!parsed) {
    std::fputs(parsed.error().text.c_str(), stderr);
    return parsed.error().code;
  }
  InitArgs args = std::get<InitArgs>(std::move(*parsed->command));
  Runtime runtime;
  int status = runtime.block_on(run(std::move(args), ProjectSources{argv[1], argv[2]}));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
