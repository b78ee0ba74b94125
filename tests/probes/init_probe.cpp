// The init command with the addresses it downloads from pointed elsewhere: a
// test-only front door, since the built-in addresses have no switch of their
// own. Usage: kivo_init_probe TEMPLATE_URL NODE_DIST_BASE_URL [init arguments...]
// Everything after the two addresses is parsed and reported exactly as
// kivo-devtool parses "init ..." and reports its result.

#include <cstdio>

#include "cli/commands/init.hpp"
#include "probe_main.hpp"

int main(int argc, char** argv) {
  using namespace kivo;
  if (argc < 3) {
    std::fprintf(stderr, "usage: kivo_init_probe TEMPLATE_URL NODE_DIST_BASE_URL [name]\n");
    return 64;
  }
  auto args = probe::parse_command_line<cli::InitArgs>("init", argc, argv, 3);
  probe::run_to_exit(cli::run_init_with_sources(std::move(args), ProjectSources{argv[1], argv[2]}));
}
