#pragma once

// What the machine offers the open project: the Node.js the toolchain would
// use, the package managers that answer, the project's own package manager
// and the jiti package that schema generation needs.

#include <filesystem>
#include <optional>
#include <vector>

#include "service/node/node.hpp"
#include "service/node/package_manager.hpp"

namespace kivo::gui {

struct EnvironmentProbe {
  std::optional<NodeInfo> node;
  std::vector<PackageManager> package_managers;  // those of yarn, pnpm, npm that answer
  std::optional<PackageManager> project_package_manager;
  std::optional<std::filesystem::path> jiti_dir;
};

// Probe the machine for `project_dir` (none: the project fields stay empty).
// The package managers are asked with the managed Node.js first on PATH when
// that is the one found. Blocking: starts child processes.
EnvironmentProbe probe_environment_blocking_task(const std::optional<std::filesystem::path>& project_dir);

}  // namespace kivo::gui
