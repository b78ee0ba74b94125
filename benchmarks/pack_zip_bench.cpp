// Writing game.zip from a staged tree of about 300 MB (thousands of small text
// files, large compressible logs and scripts, incompressible media) against
// `zip -r -6 -q` of the same tree, and the peak memory of packing a sparse file
// larger than 4 GiB (the Zip64 form). Prints the time ratio and the peak.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "service/pack/archive.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t k_mib = 1024 * 1024;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The tree both archive benchmarks read. The generator's seed is fixed, so each run gets the same
// names and bytes and timings can be compared between runs. `dir` must stay declared before
// `tree`, whose initialiser calls it.
struct Fixture {
  kivo::test::TempDir dir;
  fs::path tree = dir.path() / "tree";
  std::uint64_t bytes = 0;

  Fixture() {
    std::mt19937_64 rng(42);
    const char* words[] = {"sprite", "scene", "label", "jump", "show", "hide", "say", "choice", "wait", "bgm",
                           "fade", "move", "layer", "voice", "effect", "return", "if", "else", "call", "menu"};
    // Stops at the first length that reaches `size`, so the result can be longer: the last round
    // adds at most a six-letter word, a separator and four digits, 11 bytes, ending no more than
    // 10 past `size`. Callers therefore count body.size() rather than the size they asked for.
    auto text = [&](std::size_t size) {
      std::string s;
      while (s.size() < size) {
        s += words[rng() % 20];
        s += rng() % 7 == 0 ? '\n' : ' ';
        if (rng() % 5 == 0) s += std::to_string(rng() % 10000);
      }
      return s;
    };
    // i % 40 spreads the files over 40 directories of 100 each. Requested sizes run from 2000 to
    // 21999 bytes, so this part comes to roughly 48 MB.
    for (int i = 0; i < 4000; ++i) {
      std::string body = text(2000 + rng() % 20000);
      bytes += body.size();
      put(tree / ("scripts/chapter" + std::to_string(i % 40)) / ("s" + std::to_string(i) + ".ks"), body);
    }
    for (int i = 0; i < 8; ++i) {
      std::string body = text(20 * k_mib);
      bytes += body.size();
      put(tree / ("data/log" + std::to_string(i) + ".txt"), body);
    }
    // Raw generator output has no redundancy for deflate to find, which makes these 105 MB stand
    // for media that is already compressed.
    for (int i = 0; i < 5; ++i) {
      std::string blob(20 * k_mib, '\0');
      for (std::size_t k = 0; k + 8 <= blob.size(); k += 8) {
        auto v = rng();
        std::memcpy(&blob[k], &v, 8);
      }
      bytes += blob.size();
      put(tree / ("assets/movie" + std::to_string(i) + ".bin"), blob);
    }
    put(tree / "kivo", "#!/bin/sh\n");
    fs::permissions(tree / "kivo", fs::perms(0755));
    std::fprintf(stderr, "tree: %.1f MB in %d files\n", bytes / 1e6, 4000 + 8 + 5 + 1);
  }
};

// Built on the first call and shared by both archive benchmarks. They call it before their timing
// loops, so making the tree is not measured, and a --pack-tree child never makes it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_KivoPackArchive(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.dir.path() / "kivo-out";
  for (auto _ : state) {
    auto st = kivo::create_pack_archive_task(out, "game.zip", f.tree, kivo::TaskContext{});
    if (!st) state.SkipWithError(st.error().full().c_str());
    // Reading the size and deleting the output stay outside the measured time. The deletion makes
    // each iteration write a new archive.
    state.PauseTiming();
    state.counters["zip_MB"] = static_cast<double>(fs::file_size(out / "game.zip")) / 1e6;
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_ZipR6(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.dir.path() / "zip-out";
  // Changing into the tree makes the entry names relative to it. The archive path must then be
  // absolute, and the single quotes keep a path with spaces in one piece.
  const std::string cmd = "cd '" + f.tree.string() + "' && zip -r -6 -q '" + (out / "game.zip").string() + "' .";
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(out);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
    state.PauseTiming();
    state.counters["zip_MB"] = static_cast<double>(fs::file_size(out / "game.zip")) / 1e6;
    // zip updates an archive that already exists, so leaving it would make the next iteration
    // measure different work.
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// A sparse 4.25 GiB file packed by a fresh process (this program run again), whose peak
// resident size is the figure: a fork would inherit this process's pages and count them.
void BM_SparseZip64PeakMemory(benchmark::State& state) {
  kivo::test::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  {
    int fd = ::open((tree / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 4352 MiB is 4563402752 bytes, 256 MiB past the 4 GiB that a 32-bit zip size field can hold.
    // ftruncate sets the length without writing data, so the file takes almost no disk space.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(4352) * k_mib) != 0) state.SkipWithError("cannot make sparse file");
    ::close(fd);
  }
  for (auto _ : state) {
    const std::string out = (dir.path() / "out").string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/proc/self/exe", "pack_zip_bench", "--pack-tree", tree.c_str(), out.c_str(), nullptr);
      // Reached only when exec fails. _Exit skips the destructors and exit handlers inherited by
      // the fork, which belong to the parent, and 127 makes the parent report a failure.
      std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("packing failed");
    // Linux gives ru_maxrss in KiB, so 262144 becomes 256, the first value the limit below
    // rejects.
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["peak_rss_MB"] = peak_mb;
    if (peak_mb >= 256) state.SkipWithError("the packing process went over 256 MB resident");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4352 * k_mib));
}

// The iteration count and UseRealTime become part of the reported name, which main looks up
// literally, so change them together. Real time is needed because zip works in a child process,
// whose CPU time is not this process's.
BENCHMARK(BM_KivoPackArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipR6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SparseZip64PeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time of each successful run by name, leaving out aggregates and failed runs, then
  // passes everything on for the usual console output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The child side of the sparse benchmark. It comes before Initialize so that the library never
  // sees these arguments, and its exit status is what the parent checks.
  if (argc == 4 && std::strcmp(argv[1], "--pack-tree") == 0) {
    auto st = kivo::create_pack_archive_task(argv[3], "game.zip", argv[2], kivo::TaskContext{});
    return st ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto kivo = reporter.times.find("BM_KivoPackArchive/iterations:3/real_time");
  auto zip = reporter.times.find("BM_ZipR6/iterations:3/real_time");
  // A filter or a failure can leave either time out, and then no ratio is printed. Both times are
  // in milliseconds, so the quotient has no unit.
  if (kivo != reporter.times.end() && zip != reporter.times.end())
    std::printf("ratio create_pack_archive_task / zip -r -6 -q: %.2f\n", kivo->second / zip->second);
  benchmark::Shutdown();
  return 0;
}
