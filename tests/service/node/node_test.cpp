/*
 * Checks how a Node.js binary is probed, how installs under ~/.kivo/node are listed and ranked,
 * and how a bin folder is put in front of PATH. The fixture gives HOME a temporary folder, and
 * small shell scripts act as node, so their output and exit status decide what a probe sees.
 * find_node() tries the managed installs first and then the node on PATH, while
 * set_managed_node_path_env() picks a folder without running anything.
 */
#include "service/node/node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "service/util/process.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_managed_node;
using test::write_script;

// A home folder of its own, so ~/.kivo/node is the test's.
class NodeDiscovery : public ::testing::Test {
 protected:
  // Declared before home_env, whose initializer reads its path.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  fs::path managed_root() const { return home.path() / ".kivo" / "node"; }
};

TEST_F(NodeDiscovery, ProbeReadsTheVersionAndItsMajorNumber) {
  // No version means that the probe must fail, and major is then unused. Surrounding whitespace is
  // trimmed, and the leading v is optional. A plus sign is accepted and a minus sign is not. The
  // major number must fit 32 bits: 4294967295 passes, and 4294967296 fails the whole probe. A good
  // version text does not help when the script exits with 1.
  struct Case {
    const char* script;
    std::optional<std::string> version;
    std::uint32_t major;
  } cases[] = {
      {"echo v22.11.0", "v22.11.0", 22},
      {"echo 22", "22", 22},
      {"printf '  v18.1.0 \\r\\n\\n'", "v18.1.0", 18},
      {"echo +7.1", "+7.1", 7},
      {"echo v4294967295.0", "v4294967295.0", 4294967295u},
      {"echo v4294967296.0", std::nullopt, 0},
      {"echo v", std::nullopt, 0},
      {"echo vabc", std::nullopt, 0},
      {"echo v-1.0", std::nullopt, 0},
      {"echo v22.0.0; exit 1", std::nullopt, 0},
      {"kill -9 $$", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto exe = write_script(home.path() / "probe", c.script);
    auto info = probe_node_binary(exe, NodeSource::managed);
    ASSERT_EQ(info.has_value(), c.version.has_value());
    if (!info) continue;
    EXPECT_EQ(info->version, *c.version);
    EXPECT_EQ(info->major, c.major);
    EXPECT_EQ(info->path, exe);
    EXPECT_EQ(info->source, NodeSource::managed);
  }
  EXPECT_FALSE(probe_node_binary(home.path() / "missing", NodeSource::managed));
}

TEST_F(NodeDiscovery, OnlyFoldersWithARegularBinNodeAreCandidates) {
  write_managed_node(home.path(), "v22.11.0", "v22.11.0");
  fs::create_directories(managed_root() / "empty");
  // Here bin/node is itself a folder, so it is no regular file and must be skipped.
  fs::create_directories(managed_root() / "dir-node" / "bin" / "node");
  test::TempDir other;
  write_script(other.path() / "bin" / "node", "echo v1.0.0");
  // A linked install folder is followed, and the result keeps the link's path, not its target's.
  fs::create_directory_symlink(other.path(), managed_root() / "linked");
  std::ofstream(managed_root() / "stray-file") << "x";

  // The calls share this iterator and move it on, so each resumes where the last one stopped,
  // until an empty result ends the loop. The order is unspecified, hence the sort.
  fs::directory_iterator it(managed_root());
  std::vector<fs::path> found;
  while (auto next = next_managed_node_binary(it)) found.push_back(*next);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{managed_root() / "linked" / "bin" / "node",
                                          managed_root() / "v22.11.0" / "bin" / "node"}));
}

TEST_F(NodeDiscovery, ManagedInstallsComeFirstInDescendingNameOrder) {
  auto v20 = write_managed_node(home.path(), "v20.18.0", "v20.18.0");
  auto v22 = write_managed_node(home.path(), "v22.11.0", "v22.11.0");
  auto found = find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, v22);
  EXPECT_EQ(found->source, NodeSource::managed);
  EXPECT_EQ(found->major, 22u);

  // The highest name now fails its probe, so the search has to go on to the next lower one.
  write_script(v22, "exit 1");
  found = find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, v20);

  // A text order, not a numeric one.
  auto v9 = write_managed_node(home.path(), "v9.0.0", "v9.0.0");
  // At the second character '9' is greater than '2', so v9.0.0 ranks above v22.11.0.
  found = find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, v9);
}

TEST_F(NodeDiscovery, FallsBackToTheNodeOnPath) {
  fs::create_directories(managed_root());
  auto real = process::run_captured(process::Command("node", {"-v"}));
  ASSERT_TRUE(real && real->status.success()) << "these tests need the machine's node on PATH";
  auto found = find_node();
  ASSERT_TRUE(found);
  // The path stays the bare command name and is not resolved to a full path.
  EXPECT_EQ(found->path, fs::path("node"));
  EXPECT_EQ(found->source, NodeSource::system);
  EXPECT_EQ(found->version + "\n", real->out);
}

TEST_F(NodeDiscovery, NoNodeAnywhere) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().c_str());
  EXPECT_FALSE(find_node());
  // Starts as a success, so the failure checked below must come from the call.
  Result<NodeInfo> located = NodeInfo{};
  test::run_async([&]() -> boost::asio::awaitable<void> { located = co_await locate_node_blocking(); }());
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().full(), "Node.js was not found in PATH or ~/.kivo/node/. Please install Node.js.");

  ScopedEnv no_home("HOME", "");
  EXPECT_FALSE(find_node());
  auto root = managed_node_root_dir();
  // Without HOME the account's home directory is used, so only a missing account fails here.
  if (!root) {
    EXPECT_EQ(root.error().full(), "Cannot determine user home directory");
  }
}

TEST(NodePathEnv, PrependsTheDirectoryToPath) {
  // A missing or empty PATH gives the directory alone, without a colon, since an empty PATH
  // element means the current directory. An empty element already inside PATH is kept. A directory
  // containing a colon gives no value, because PATH has no way to escape one.
  struct Case {
    const char* path;
    const char* dir;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, "/opt/node/bin", "/opt/node/bin"},
      {"", "/opt/node/bin", "/opt/node/bin"},
      {"/usr/bin::/bin", "/opt/node/bin", "/opt/node/bin:/usr/bin::/bin"},
      {"/usr/bin", "/opt/odd:dir", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(path_env_with_prepended_dir(c.dir), c.expected);
  }
}

TEST_F(NodeDiscovery, ManagedPathGoesOnTheCommandWithoutAProbe) {
  ScopedEnv path("PATH", "/usr/bin");
  process::Command cmd("npm", {"install"});
  set_managed_node_path_env(cmd);
  // Without a managed install the command's environment is left untouched.
  EXPECT_TRUE(cmd.env.empty());

  // Not probed: a candidate that would not answer still counts.
  write_script(managed_root() / "v1" / "bin" / "node", "exit 1");
  // v0 would answer a probe but sorts below v1, so getting v1 shows that the name order alone
  // decides.
  write_managed_node(home.path(), "v0", "v0.1.0");
  set_managed_node_path_env(cmd);
  ASSERT_EQ(cmd.env.size(), 1u);
  EXPECT_EQ(cmd.env[0].first, "PATH");
  EXPECT_EQ(cmd.env[0].second, (managed_root() / "v1" / "bin").string() + ":/usr/bin");
}

}  // namespace
}  // namespace kivo
