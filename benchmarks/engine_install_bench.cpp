// Installing one engine platform through the real binary (`kivo-devtool download`
// from the loopback server into a project), interleaved round by round with the
// same work done by shell pipelines:
//   sequential: curl -o f && openssl dgst -sha256 f && tar --zstd -xf f
//   streamed:   curl | tee >(openssl dgst -sha256) | zstd -d | tar -x
//   floor:      tar -xf of the uncompressed tar (writing the tree alone)
// on two archive shapes: large files only (twelve, 150 MB) and small files only
// (20,000). Prints the median of each with its spread (the fastest and slowest
// round), kivo's ratios to them, the peak resident memory of each (of its
// largest process) and the load average when the shape's rounds ended. The
// archives, the project and the trees lie in a fresh folder below --dir
// (default: the build folder, on the project's disk).
//
//   engine_install_bench [rounds] [--dir DIR]   (default 5 rounds)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "support/archive_builder.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_kib = 1024;

// Run `script` with bash; its exit status.
int shell(const std::string& script) { return kivo::bench::shell(script).status; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// File contents that compress about as well as an engine build: half random
// bytes, half repeated text.
void write_file(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  static const std::string text =
      "function frame(dt) { for (const node of scene.children) node.update(dt); render(scene); }\n";
  std::string data;
  data.reserve(size);
  while (data.size() < size) {
    std::size_t n = std::min<std::size_t>(4096, size - data.size());
    if ((data.size() / 4096) % 2 == 0) {
      for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = rng();
        data.append(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, n - i));
      }
    } else {
      while (n > 0) {
        std::size_t m = std::min(n, text.size());
        data.append(text, 0, m);
        n -= m;
      }
    }
  }
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct Shape {
  std::string name;
  fs::path tar, zst;
  std::string sha256;
  std::size_t files = 0;
};

Shape make_shape(const fs::path& dir, const std::string& name, std::size_t big_files, std::size_t big_size,
                 std::size_t small_files, std::size_t small_size) {
  std::mt19937_64 rng(std::hash<std::string>{}(name));
  fs::path tree = dir / (name + "-tree");
  std::size_t n = 0;
  for (std::size_t i = 0; i < big_files; ++i, ++n)
    write_file(tree / "lib" / ("big" + std::to_string(i) + ".so"), big_size, rng);
  for (std::size_t i = 0; i < small_files; ++i, ++n) {
    std::size_t size = small_size / 2 + rng() % small_size;
    // About twenty files per folder, in two levels.
    write_file(tree / "assets" / std::to_string(i % 40) / std::to_string(i / 40 % 25) / ("f" + std::to_string(i) + ".js"),
               size, rng);
  }
  Shape s;
  s.name = name;
  s.files = n;
  s.tar = dir / (name + ".tar");
  s.zst = dir / (name + ".tar.zst");
  if (shell("tar -C " + quoted(tree) + " -cf " + quoted(s.tar) + " . && zstd -q -f -T0 -3 " + quoted(s.tar) +
            " -o " + quoted(s.zst)) != 0) {
    std::fprintf(stderr, "could not build the %s archive\n", name.c_str());
    std::exit(1);
  }
  fs::remove_all(tree);
  std::ifstream in(s.zst, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  s.sha256 = kivo::test::sha256_hex(bytes);
  return s;
}

kivo::bench::Sample measured(const std::string& script) {
  auto s = kivo::bench::shell(script);
  if (s.status != 0) {
    std::fprintf(stderr, "a run failed (status %d)\n", s.status);
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  fs::path base;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  kivo::bench::WorkDir dir(base);
  std::printf("working in %s (%s), %d rounds, load average at the start %s\n", dir.path().c_str(),
              kivo::bench::file_system_of(dir.path()).c_str(), rounds, kivo::bench::load_average().c_str());
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  kivo::test::LoopbackHttpServer server;

  std::printf("building the archives...\n");
  std::vector<Shape> shapes = {
      make_shape(dir.path(), "large-files", 12, 12800 * k_kib, 0, 0),
      make_shape(dir.path(), "small-files", 0, 0, 20000, 14 * k_kib),
  };

  const fs::path project = dir.path() / "project";
  const fs::path out = dir.path() / "out";
  std::string manifest = R"({"schema_version":2,"channels":{"stable":{"latest":"1.0.0","versions":{)";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    server.serve_file("/" + shapes[i].name + ".tar.zst", shapes[i].zst);
    if (i) manifest += ",";
    manifest += "\"" + shapes[i].name + "\":{\"published_at\":\"2024-06-01\",\"assets\":{\"linux-amd64\":{\"url\":\"" +
                server.url("/" + shapes[i].name + ".tar.zst") + "\",\"sha256\":\"" + shapes[i].sha256 +
                "\",\"size\":1}}}";
  }
  manifest += "}}}}";
  server.serve_bytes("/versions.json", manifest);
  fs::create_directories(project);
  std::ofstream(project / "index.json") << "{}\n";
  std::ofstream(project / "kivo.json") << "{\"engine\":{\"cdnUrl\":\"" + server.url("/versions.json") + "\"}}\n";

  for (const auto& shape : shapes) {
    const std::string url = server.url("/" + shape.name + ".tar.zst");
    const fs::path archive = dir.path() / "downloaded.tar.zst";
    std::map<std::string, std::string> methods = {
        // exec, so that the peak memory is the program's own and not the shell's.
        {"kivo", "cd " + quoted(project) + " && exec " + quoted(KIVO_DEVTOOL_BIN) + " download --channel stable --version " +
                     shape.name + " --platform linux-amd64 >/dev/null 2>&1"},
        {"sequential", "curl -sf -o " + quoted(archive) + " " + url + " && openssl dgst -sha256 " + quoted(archive) +
                           " >/dev/null && tar --no-same-owner --zstd -xf " + quoted(archive) + " -C " + quoted(out) +
                           " && rm " + quoted(archive)},
        {"streamed", "set -o pipefail; curl -sf " + url +
                         " | tee >(openssl dgst -sha256 >/dev/null) | zstd -dq | tar --no-same-owner -x -C " + quoted(out)},
        {"floor", "tar --no-same-owner -xf " + quoted(shape.tar) + " -C " + quoted(out)},
    };
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> peak_kb;
    for (int round = 0; round < rounds; ++round) {
      for (auto& [name, run] : methods) {
        // Each run starts from an empty target with the earlier run's writes flushed.
        fs::remove_all(project / ".kivo");
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
        auto sample = measured(run);
        times[name].push_back(sample.seconds);
        peak_kb[name] = std::max(peak_kb[name], sample.max_rss_kb);
      }
    }
    double kivo = median(times["kivo"]);
    std::printf("\n%s: %s packed, %s unpacked, %zu files, %d rounds (medians), load average %s\n", shape.name.c_str(),
                (std::to_string(fs::file_size(shape.zst) >> 20) + " MiB").c_str(),
                (std::to_string(fs::file_size(shape.tar) >> 20) + " MiB").c_str(), shape.files, rounds,
                kivo::bench::load_average().c_str());
    for (const char* name : {"kivo", "sequential", "streamed", "floor"}) {
      auto [lo, hi] = std::minmax_element(times[name].begin(), times[name].end());
      std::printf("  %-11s %7.3f s [%.3f - %.3f]   kivo / %-10s = %.2fx   peak %6.1f MB\n", name, median(times[name]), *lo,
                  *hi, name, kivo / median(times[name]), peak_kb[name] / 1024.0);
    }
  }
  fs::remove_all(project / ".kivo");
  fs::remove_all(out);
  return 0;
}
