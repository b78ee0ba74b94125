// The pack command with the plug-in archives fetched from elsewhere: a
// test-only front door, since the built-in location has no switch of its own.
// Usage: kivo_pack_probe RELEASE_BASE_URL SHA256 [pack arguments...]
// The digest is expected of every platform's archive. Everything after it is
// parsed and reported exactly as kivo-devtool parses "pack ..." and reports it.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/args/cli.hpp"
#include "cli/commands/pack.hpp"
#include "service/util/runtime.hpp"

namespace {

using namespace kivo;
using namespace kivo::cli;

boost::asio::awaitable<int> run(PackArgs args, VideoDecoderSource source) {
  Result<int> result = 0;
  try {
    auto r = co_await run_pack_with_source(std::move(args), std::move(source));
    result = std::move(r);
  } catch (...) {
    result = fail(error_from_exception(std::current_exception()));
  }
  co_return report_command_result(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kivo_pack_probe RELEASE_BASE_URL SHA256 [pack arguments...]\n");
    return 64;
  }
  std::vector<std::string> line{"kivo-devtool", "pack"};
  for (int i = 3; i < argc; ++i) line.emplace_back(argv[i]);
  auto parsed = Cli::parse_from(line);
  if (!parsed) {
    std::fputs(parsed.error().text.c_str(), stderr);
    return parsed.error().code;
  }
  PackArgs args = std::get<PackArgs>(std::move(*parsed->command));
  VideoDecoderSource source = VideoDecoderSource::built_in();
  source.release_base = argv[1];
  for (auto& [platform, digest] : source.sha256) digest = argv[2];
  Runtime runtime;
  int status = runtime.block_on(run(std::move(args), std::move(source)));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
