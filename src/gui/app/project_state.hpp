#pragma once

// The open project as the window holds it: its information and its last
// multi-resolution asset report. Changed only by `apply`.

#include <filesystem>
#include <optional>
#include <variant>

#include "service/project/multires.hpp"
#include "service/project/project_files.hpp"

namespace kivo::gui {

namespace project_event {
struct Loaded {
  ProjectInfo info;
};
struct AssetReport {
  MultiResReport report;
};
}  // namespace project_event

using ProjectEvent = std::variant<project_event::Loaded, project_event::AssetReport>;

struct ProjectState {
  std::optional<MultiResReport> asset_report;
  std::optional<ProjectInfo> info;  // present exactly while a project is open

  // The open project's directory, when one is open.
  const std::filesystem::path* project_dir() const { return info ? &info->root : nullptr; }
  bool is_open() const { return info.has_value(); }

  void apply(ProjectEvent event);
};

}  // namespace kivo::gui
