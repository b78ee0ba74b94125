// `kivo-devtool pack` through the binary on projects of many small files,
// against the tools a developer would otherwise use on the same assets folder:
// `zip -r -6 -q` and `7zz a -tzip -mx=5 -mmt` for the compressed form, `cp -r`
// for the folder form. Four trees: 1,000, 20,000 and 100,000 files of 4 KB
// (200 to a folder) and a mixed tree of scripts, large logs and incompressible
// media. Runs are interleaved (each round runs every command once, in turn),
// so that load on a shared machine falls on all of them alike. Prints, per
// tree and command, the median wall time with its spread (min and max), the
// ratio of the medians to each peer, the peak resident memory of each command
// and the load average when the tree's rounds ended. The trees are written in a
// fresh folder below --dir (default: the build folder, on the project's disk;
// a tmpfs would hide the file system's costs).
//
//   pack_many_files_bench [--rounds N] [--trees 1k,20k,100k,mixed] [--dir DIR]
//   pack_many_files_bench --setup DIR TREE   (only write the project and its fake yarn into DIR)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "support/pack_project.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kivo;

using bench::run;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string text(std::mt19937_64& rng, std::size_t size) {
  static const char* words[] = {"sprite", "scene", "label", "jump", "show", "hide", "say", "choice", "wait", "bgm",
                                "fade", "move", "layer", "voice", "effect", "return", "if", "else", "call", "menu"};
  std::string s;
  while (s.size() < size) {
    s += words[rng() % 20];
    s += rng() % 7 == 0 ? '\n' : ' ';
    if (rng() % 5 == 0) s += std::to_string(rng() % 10000);
  }
  s.resize(size);
  return s;
}

// Fill <project>/assets with the tree `name`; returns its description.
std::string write_tree(const fs::path& assets, const std::string& name) {
  std::mt19937_64 rng(42);
  if (name == "mixed") {
    for (int i = 0; i < 4000; ++i)
      put(assets / ("scripts/chapter" + std::to_string(i % 40)) / ("s" + std::to_string(i) + ".ks"),
          text(rng, 2000 + rng() % 20000));
    for (int i = 0; i < 8; ++i) put(assets / ("data/log" + std::to_string(i) + ".txt"), text(rng, 20u << 20));
    for (int i = 0; i < 5; ++i) {
      std::string blob(20u << 20, '\0');
      for (std::size_t k = 0; k + 8 <= blob.size(); k += 8) {
        auto v = rng();
        std::memcpy(&blob[k], &v, 8);
      }
      put(assets / ("movies/movie" + std::to_string(i) + ".bin"), blob);
    }
    return "mixed: 4,000 scripts, 8 logs of 20 MB, 5 media files of 20 MB";
  }
  const int count = name == "1k" ? 1000 : name == "20k" ? 20000 : name == "100k" ? 100000 : 0;
  for (int i = 0; i < count; ++i)
    put(assets / ("set" + std::to_string(i / 200)) / ("f" + std::to_string(i) + ".txt"), text(rng, 4096));
  return name + ": " + std::to_string(count) + " files of 4 KB";
}

struct Stats {
  double median, min, max;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> trees{"1k", "20k", "100k", "mixed"};
  fs::path base;
  if (argc == 4 && std::string(argv[1]) == "--setup") {
    kivo::test::write_pack_project(fs::path(argv[2]) / "project", kivo::test::BuildTool::fake_yarn);
    kivo::test::write_fake_yarn(fs::path(argv[2]) / "bin");
    std::printf("%s\n", write_tree(fs::path(argv[2]) / "project/assets", argv[3]).c_str());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--trees" && i + 1 < argc) {
      trees.clear();
      std::stringstream in(argv[++i]);
      for (std::string t; std::getline(in, t, ',');) trees.push_back(t);
    }
  }
  // KIVO_DEVTOOL_BIN in the environment: another build of the binary (a copy that a rebuild leaves alone).
  const char* other = std::getenv("KIVO_DEVTOOL_BIN");
  const std::string devtool = other && *other ? other : KIVO_DEVTOOL_BIN;
  for (const char* tool : {"zip", "7zz", "cp"})
    if (run({"sh", "-c", std::string("command -v ") + tool}, ".").status != 0) {
      std::fprintf(stderr, "%s is missing: run benchmarks/setup_bench_tools.sh\n", tool);
      return 1;
    }

  {
    bench::WorkDir probe(base);
    std::printf("working in %s (%s), %d rounds, load average at the start %s\n", probe.path().parent_path().c_str(),
                bench::file_system_of(probe.path()).c_str(), rounds, bench::load_average().c_str());
  }
  std::printf("| tree | command | median s | min–max s | vs zip -r -6 | vs 7zz -mmt | vs cp -r | peak MB | load |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& tree : trees) {
    bench::WorkDir dir(base);
    const fs::path project = dir.path() / "project";
    const fs::path bin = dir.path() / "bin";
    kivo::test::write_pack_project(project, kivo::test::BuildTool::fake_yarn);
    kivo::test::write_fake_yarn(bin);
    const std::string description = write_tree(project / "assets", tree);
    const fs::path out = dir.path() / "out";
    const std::vector<std::string> env{"PATH=" + bin.string() + ":" + std::getenv("PATH"),
                                       "HOME=" + (dir.path() / "home").string(), "NO_COLOR=1"};
    struct Command {
      std::string label;
      std::vector<std::string> argv;
      fs::path cwd;
      fs::path result;
      bool kivo;
    };
    std::vector<Command> commands{
        {"kivo pack --compress", {devtool, "pack", "--target", "linux-amd64", "--compress", "--output", (out / "kivo-zip").string()}, project, out / "kivo-zip", true},
        {"zip -r -6 -q", {"zip", "-r", "-6", "-q", (out / "zip.zip").string(), "assets"}, project, out / "zip.zip", false},
        {"7zz -tzip -mx=5 -mmt", {"7zz", "a", "-tzip", "-mx=5", "-mmt", "-bso0", "-bsp0", (out / "7z.zip").string(), "assets"}, project, out / "7z.zip", false},
        {"kivo pack (folder)", {devtool, "pack", "--target", "linux-amd64", "--output", (out / "kivo-dir").string()}, project, out / "kivo-dir", true},
        {"cp -r", {"cp", "-r", "assets", (out / "cp").string()}, project, out / "cp", false},
    };
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> peak;
    fs::create_directories(out);
    for (int r = 0; r < rounds; ++r) {
      for (const auto& c : commands) {
        fs::remove_all(c.result);
        ::sync();
        auto s = run(c.argv, c.cwd, c.kivo ? env : std::vector<std::string>{});
        if (s.status != 0) {
          std::fprintf(stderr, "%s failed on %s with status %d\n", c.label.c_str(), tree.c_str(), s.status);
          return 1;
        }
        times[c.label].push_back(s.seconds);
        peak[c.label] = std::max(peak[c.label], s.max_rss_kb);
      }
    }
    std::fprintf(stderr, "%s\n", description.c_str());
    const std::string load = bench::load_average();
    const double zip = stats(times["zip -r -6 -q"]).median;
    const double sevenz = stats(times["7zz -tzip -mx=5 -mmt"]).median;
    const double cp = stats(times["cp -r"]).median;
    for (const auto& c : commands) {
      auto s = stats(times[c.label]);
      std::string vs_zip = "", vs_7z = "", vs_cp = "";
      char buf[32];
      if (c.label == "kivo pack --compress") {
        std::snprintf(buf, sizeof buf, "%.2f×", s.median / zip);
        vs_zip = buf;
        std::snprintf(buf, sizeof buf, "%.2f×", s.median / sevenz);
        vs_7z = buf;
      } else if (c.label == "kivo pack (folder)") {
        std::snprintf(buf, sizeof buf, "%.2f×", s.median / cp);
        vs_cp = buf;
      }
      std::printf("| %s | %s | %.3f | %.3f–%.3f | %s | %s | %s | %.1f | %s |\n", tree.c_str(), c.label.c_str(), s.median,
                  s.min, s.max, vs_zip.c_str(), vs_7z.c_str(), vs_cp.c_str(), peak[c.label] / 1024.0, load.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
