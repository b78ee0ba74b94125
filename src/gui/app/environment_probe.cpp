/*
 * Finds the Node.js first, because its source decides which PATH the package managers are then
 * tried with.
 */
#include "gui/app/environment_probe.hpp"

#include "service/node/schema.hpp"

namespace kivo::gui {

EnvironmentProbe probe_environment_blocking_task(const std::optional<std::filesystem::path>& project_dir) {
  EnvironmentProbe probe;
  probe.node = find_node();
  std::optional<std::string> path_value;
  // For any other Node.js, or none, path_value stays unset and the package managers are listed
  // without a changed PATH.
  if (probe.node && probe.node->source == NodeSource::managed && probe.node->path.has_parent_path())
    path_value = path_env_with_prepended_dir(probe.node->path.parent_path());
  if (project_dir) probe.project_package_manager = detect_package_manager(*project_dir);
  probe.package_managers = list_working_package_managers(path_value);
  if (project_dir) probe.jiti_dir = find_jiti_package_dir(*project_dir);
  return probe;
}

}  // namespace kivo::gui
