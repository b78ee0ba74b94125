/*
 * Edits the list in memory by comparing paths as text, component by component. The disk is never
 * consulted, so a link and its target stay separate entries.
 */
#include "gui/app/recent_projects.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kivo::gui {

namespace {

// For example, "/a//b/./" gives "/", "a", "b", the same as "/a/b", while a leading "." is kept.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty()) continue;                 // the trailing separator
    if (s == "." && !out.empty()) continue;  // "a/./b" is "a/b"
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

bool remove_recent_project(DevtoolGlobalConfig& config, const std::filesystem::path& dir) {
  auto& list = config.recent_projects;
  auto before = list.size();
  std::erase_if(list, [&](const std::filesystem::path& p) { return same_project_path(p, dir); });
  return list.size() != before;
}

bool push_recent_project(DevtoolGlobalConfig& config, const std::filesystem::path& dir) {
  auto& list = config.recent_projects;
  const std::vector<std::filesystem::path> before = list;
  remove_recent_project(config, dir);
  list.insert(list.begin(), dir);
  if (list.size() > k_recent_projects_max) list.resize(k_recent_projects_max);
  // Compares the exact text, since path equality ignores repeated separators: replacing "/a//b"
  // with "/a/b" at the front counts as a change.
  return !std::ranges::equal(list, before, [](const auto& a, const auto& b) { return a.native() == b.native(); });
}

}  // namespace kivo::gui
