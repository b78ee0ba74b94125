// Reading a child's output line by line (the Gradle, package-manager and engine
// forwarders) when the child writes one long line without a line feed: 32 MB and
// 400 MB from a real child process. Time should grow with the size and the
// memory stay flat, since one line holds at most process::k_max_line_bytes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>

#include "service/util/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace process = kivo::process;
constexpr std::size_t k_mb = 1000 * 1000;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReadOneLongLine(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) * k_mb;
  std::size_t seen = 0, pieces = 0;
  for (auto _ : state) {
    seen = pieces = 0;
    kivo::test::run_async([&]() -> boost::asio::awaitable<void> {
      process::Command cmd("sh", {"-c", "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' a"});
      cmd.out = process::Stdio::pipe;
      auto child = process::Child::spawn(cmd);
      if (!child) co_return;
      std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
        seen += line.size();
        ++pieces;
        return true;
      };
      co_await process::read_lines(child->take_stdout(), std::move(on_line), process::InvalidLines::replace);
      (void)co_await child->wait();
    }(), std::chrono::minutes(10));
  }
  if (seen != bytes) state.SkipWithError("not every byte came through");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_ReadOneLongLine)->Arg(32)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
