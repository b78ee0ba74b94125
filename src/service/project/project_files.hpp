#pragma once

// Finding the project root and reading the project files for display and for
// framework packaging. Everything here only reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/util/error.hpp"

namespace kivo {

// The display keys of index.json.
struct ProjectIndexSummary {
  std::optional<std::string> window_title;
  std::optional<std::string> app_name;
  std::optional<std::string> entry_filename;
  std::optional<std::string> initial_surface_size;
  std::optional<std::string> stage_size;
  bool operator==(const ProjectIndexSummary&) const = default;
};

// The values of kivo.json that the project view shows.
struct ProjectSettingsSummary {
  std::optional<std::string> engine_channel;
  std::optional<std::string> cdn_url;
  std::optional<std::string> android_app_name;
  std::optional<std::string> android_application_id;
  std::optional<std::string> android_version_name;
  std::optional<std::uint32_t> android_version_code;
  bool operator==(const ProjectSettingsSummary&) const = default;
};

// framework.json as the project view shows it.
struct FrameworkSummary {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> version;
  std::optional<bool> constructible;
  bool operator==(const FrameworkSummary&) const = default;
};

struct ProjectInfo {
  std::filesystem::path root;
  ProjectIndexSummary index;
  std::optional<ProjectSettingsSummary> settings;
  std::optional<FrameworkSummary> framework;
};

// framework.json as the framework packager reads it.
struct FrameworkConfig {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> email;
  std::optional<std::string> version;
  std::optional<bool> constructible;
  // AssetPatternConfig: none selects the whole assets tree, a list its patterns
  // in order (an empty list selects nothing).
  std::optional<std::vector<std::string>> assets;
};

// The trimmed texts a framework package's meta.json receives.
struct FrameworkMeta {
  std::string name;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> email;
  std::string version;
  std::optional<bool> constructible;
};

inline constexpr std::string_view k_no_project_message =
    "Could not locate a Kivo project (no index.json found).\n"
    "Make sure you are running this command inside a Kivo project directory.";

// The nearest directory at or above the working directory holding a regular index.json.
std::optional<std::filesystem::path> find_project_root();
// As find_project_root, starting at `start`.
std::optional<std::filesystem::path> find_project_root_from(const std::filesystem::path& start);
// find_project_root, or the no-project error.
Result<std::filesystem::path> require_project_root();

// The display keys of `root`/index.json; an invalid file gives an empty summary,
// a missing one "index.json not found in {root}", unreadable bytes the I/O error.
Result<ProjectIndexSummary> read_project_index_summary(const std::filesystem::path& root);
// What the GUI shows of the project at `root`; only index.json's errors fail it.
Result<ProjectInfo> load_project_info(const std::filesystem::path& root);

// Parse framework.json text strictly: a known key given twice is an error, and an
// "assets" value that is neither a string nor an array of strings fails with
// "data did not match any variant of untagged enum AssetPatternConfig".
Result<FrameworkConfig> parse_framework_config(std::string_view text);
// The packaging metadata of `config`: "Missing required \"{}\" field in framework.json."
// for the first of name, title, description, author, version missing or blank.
Result<FrameworkMeta> build_framework_meta(const FrameworkConfig& config);

}  // namespace kivo
