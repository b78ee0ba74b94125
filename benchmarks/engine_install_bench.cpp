// Installing one engine platform (~200 MB unpacked, mixed compressible and
// random files) from the loopback server, against the same work done by
// `curl -o`, `sha256sum` and `tar --zstd -xf` in a row. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/engine/download.hpp"
#include "service/platform.hpp"
#include "support/archive_builder.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using kivo::test::ArchiveEntry;
namespace fs = std::filesystem;

constexpr std::size_t k_mib = 1024 * 1024;

struct Fixture {
  kivo::test::TempDir dir;
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::LoopbackHttpServer server;
  kivo::VersionsJson manifest;
  std::string url;
  std::uint64_t unpacked = 0;

  Fixture() {
    std::vector<ArchiveEntry> entries;
    std::mt19937_64 rng(42);
    // Text-like files that compress well.
    for (int i = 0; i < 40; ++i) {
      std::string text;
      while (text.size() < 2 * k_mib + 1234)
        text += "function frame_" + std::to_string(rng() % 1000) + "() { return draw(sprite, " +
                std::to_string(rng() % 100) + "); }\n";
      entries.push_back(ArchiveEntry::file("scripts/s" + std::to_string(i) + ".js", text));
    }
    // Incompressible assets.
    for (int i = 0; i < 12; ++i) {
      std::string blob(10 * k_mib, '\0');
      for (std::size_t k = 0; k + 8 <= blob.size(); k += 8) {
        auto v = rng();
        std::memcpy(&blob[k], &v, 8);
      }
      entries.push_back(ArchiveEntry::file("assets/a" + std::to_string(i) + ".bin", blob));
    }
    entries.push_back(ArchiveEntry::file("kivo", "#!/bin/sh\n", 0755));
    for (const auto& e : entries) unpacked += e.content.size();
    std::string archive = kivo::test::make_tar(entries);
    entries.clear();
    auto archive_path = dir.path() / "engine.tar.zst";
    std::ofstream(archive_path, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
    server.serve_file("/engine.tar.zst", archive_path);
    url = server.url("/engine.tar.zst");
    auto& channel = manifest.channels["stable"];
    channel.latest = "1.0.0";
    channel.versions["1.0.0"].published_at = "2024-01-01T00:00:00Z";
    channel.versions["1.0.0"].assets[std::string(kivo::k_host_platform)] =
        kivo::AssetInfo{url, kivo::test::sha256_hex(archive), archive.size()};
    std::fprintf(stderr, "archive: %.1f MB packed, %.1f MB unpacked\n", archive.size() / 1e6, unpacked / 1e6);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_KivoDownloadEngineVersion(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto project = std::make_unique<kivo::test::TempDir>();
    state.ResumeTiming();
    kivo::Result<kivo::EngineMeta> result = kivo::fail("not run");
    kivo::test::run_async(
        [&]() -> boost::asio::awaitable<void> {
          std::vector<std::string> platforms{std::string(kivo::k_host_platform)};
          kivo::TaskContext ctx;
          result = co_await kivo::download_engine_version(project->path(), f.manifest, "stable", "1.0.0",
                                                          std::move(platforms), true, std::move(ctx));
        }(),
        std::chrono::minutes(5));
    if (!result) state.SkipWithError(result.error().full().c_str());
    state.PauseTiming();
    project.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.unpacked));
}

void BM_CurlSha256sumTar(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto work = std::make_unique<kivo::test::TempDir>();
    std::string d = work->path().string();
    std::string cmd = "curl -sf --noproxy '*' -o '" + d + "/a.tar.zst' '" + f.url + "' && sha256sum '" + d +
                      "/a.tar.zst' >/dev/null && mkdir '" + d + "/out' && tar --zstd -xf '" + d + "/a.tar.zst' -C '" +
                      d + "/out'";
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the shell pipeline failed");
    state.PauseTiming();
    work.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.unpacked));
}

BENCHMARK(BM_KivoDownloadEngineVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSha256sumTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Console output as usual, plus the real times kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto kivo = reporter.times.find("BM_KivoDownloadEngineVersion/iterations:5/real_time");
  auto shell = reporter.times.find("BM_CurlSha256sumTar/iterations:5/real_time");
  if (kivo != reporter.times.end() && shell != reporter.times.end())
    std::printf("ratio download_engine_version / (curl + sha256sum + tar): %.2f\n", kivo->second / shell->second);
  benchmark::Shutdown();
  return 0;
}
