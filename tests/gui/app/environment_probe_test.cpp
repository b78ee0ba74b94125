/*
 * Runs the blocking environment probe against a temporary HOME and checks which Node.js it reports
 * and what it reads from a project folder. One test relies on the machine's own node, the other
 * builds a managed Node.js, fake package managers and a project on disk before it probes.
 */
#include "gui/app/environment_probe.hpp"

#include <gtest/gtest.h>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "service/util/process.hpp"

namespace kivo::gui {
namespace {

using test::TempDir;

// home comes before env because members are built in declaration order and env reads home's path.
class EnvironmentProbeTest : public ::testing::Test {
 protected:
  TempDir home;
  test::ScopedEnv env{"HOME", home.path().c_str()};
};

TEST_F(EnvironmentProbeTest, MachineNodeWithoutProject) {
  // The system case needs a real node, so a machine without one skips the test instead of failing
  // it.
  if (!process::find_in_path("node", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt))
    GTEST_SKIP() << "no node on PATH";
  auto probe = probe_environment_blocking_task(std::nullopt);
  ASSERT_TRUE(probe.node);
  EXPECT_EQ(probe.node->source, NodeSource::system);
  EXPECT_EQ(probe.node->version.substr(0, 1), "v");
  EXPECT_GE(probe.node->major, 14u);
  EXPECT_FALSE(probe.project_package_manager);
  EXPECT_FALSE(probe.jiti_dir);
}

TEST_F(EnvironmentProbeTest, ProjectFieldsAndManagedNodeLeadsPath) {
  // A managed Node.js and fake managers that only answer when that Node.js leads PATH.
  auto node = test::write_managed_node(home.path(), "v20.0.0", "v20.0.0");
  test::FakeToolDir tools;
  std::string lead = node.parent_path().string();
  // The fake pnpm answers only if PATH begins with the managed node's folder, so finding it proves
  // that the probe put that folder in front. The fake npm exits with 3 and therefore stays out of
  // the list.
  tools.add("pnpm", "case \"$PATH\" in " + lead + ":*) echo 9.0.0 ;; *) exit 1 ;; esac");
  tools.add("npm", "exit 3");
  test::ScopedEnv path{"PATH", tools.bin().c_str()};
  TempDir project;
  project.write("index.json", "{}");
  // An empty lock file is enough for pnpm to be taken as the project's manager.
  project.write("pnpm-lock.yaml", "");
  project.write("node_modules/jiti/package.json", "{}");
  auto probe = probe_environment_blocking_task(project.path());
  ASSERT_TRUE(probe.node);
  EXPECT_EQ(probe.node->source, NodeSource::managed);
  EXPECT_EQ(probe.package_managers, (std::vector<PackageManager>{PackageManager::pnpm}));
  EXPECT_EQ(probe.project_package_manager, PackageManager::pnpm);
  EXPECT_EQ(probe.jiti_dir, project.path() / "node_modules" / "jiti");
}

}  // namespace
}  // namespace kivo::gui
