// The pack command with the plug-in archives fetched from elsewhere: a
// test-only front door, since the built-in location has no switch of its own.
// Usage: kivo_pack_probe RELEASE_BASE_URL SHA256 [pack arguments...]
// The digest is expected of every platform's archive. Everything after it is
// parsed and reported exactly as kivo-devtool parses "pack ..." and reports it.

#include <cstdio>

#include "cli/commands/pack.hpp"
#include "probe_main.hpp"

int main(int argc, char** argv) {
  using namespace kivo;
  if (argc < 3) {
    std::fprintf(stderr, "usage: kivo_pack_probe RELEASE_BASE_URL SHA256 [pack arguments...]\n");
    return 64;
  }
  auto args = probe::parse_command_line<cli::PackArgs>("pack", argc, argv, 3);
  VideoDecoderSource source = VideoDecoderSource::built_in();
  source.release_base = argv[1];
  for (auto& [platform, digest] : source.sha256) digest = argv[2];
  probe::run_to_exit(cli::run_pack_with_source(std::move(args), std::move(source)));
}
