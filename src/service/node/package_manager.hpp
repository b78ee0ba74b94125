#pragma once

// The project's package manager: which one it uses, making sure it runs
// (Corepack, else npm), and running it with its output in the task log.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

namespace process {
class Pipe;
}

enum class PackageManager : std::uint8_t { yarn = 0, pnpm = 1, npm = 2 };

// "yarn", "pnpm" or "npm": the command name and the name in messages.
std::string_view package_manager_name(PackageManager manager);

// The labels and arguments of the two fixed command lines.
inline constexpr std::string_view k_dependency_install_label = "Dependency install";
inline constexpr std::string_view k_project_build_label = "Project build";

// The manager of the project at `project_dir`: package.json's "packageManager",
// else the lock files, else npm. Never fails.
PackageManager detect_package_manager(const std::filesystem::path& project_dir);

// True when `manager --version` exits with 0; `path_value` is the child's PATH
// and the lookup path when given. Blocking.
bool package_manager_responds(PackageManager manager, const std::optional<std::string>& path_value);
// The responding managers in the order yarn, pnpm, npm. Blocking.
std::vector<PackageManager> list_working_package_managers(const std::optional<std::string>& path_value);

// The manager to run: `detected` when it responds (enabling it through
// Corepack when needed), else npm with a warning on `ctx`. Blocking.
PackageManager ensure_package_manager_available(PackageManager detected, const std::filesystem::path& node_path,
                                                const std::optional<std::string>& path_value,
                                                const TaskContext& ctx);

// The two questions run_package_manager_command asks children before the
// manager starts: which Node.js answers "-v", and whether the project's manager
// answers "--version". A caller that will run the manager shortly starts them
// here, so that the children run beside each other and beside the caller's own
// work instead of one after the other in front of the manager. They change
// nothing and their answers hang on nothing the caller does meanwhile; the
// manager's run waits for both and takes the answers that still fit (Corepack
// and its log lines stay in their place there).
//
// Each probe is a task of the caller's runtime that waits for its child on the
// blocking pool; the pool thread hands back only through run_blocking, never
// by itself into a runtime that may be going away. The caller settles the
// probes (or passes them to run_package_manager_command, which does) on every
// path before it ends: a task left running would outlive its runtime.
class PackageManagerProbe {
 public:
  // Start both probes for the project at `project_dir` as tasks on the caller's
  // executor; none when package.json is not a regular file (the run refuses it).
  static boost::asio::awaitable<PackageManagerProbe> start(std::filesystem::path project_dir);

  // Wait until both probes have ended; at once when they have or when none
  // was started. A caller that holds a lock through an open descriptor waits
  // so before it lets the lock go: a child forked while the descriptor was
  // open holds it too until the child has started.
  boost::asio::awaitable<void> settle();

  struct State;
  explicit PackageManagerProbe(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return m_state; }

 private:
  std::shared_ptr<State> m_state;
};

// Run the project's manager with `args` in `project_dir`, its output as log
// lines on `ctx`; "{label} exited with code {}" on a non-zero status,
// "{label} cancelled." when cancelled (the child's group is killed). `probe`,
// when given, holds the answers of the Node.js and manager probes started earlier.
boost::asio::awaitable<Status> run_package_manager_command(std::filesystem::path project_dir,
                                                           std::vector<std::string> args, std::string label,
                                                           TaskContext ctx,
                                                           std::optional<PackageManagerProbe> probe = std::nullopt);

// Turn a child's output lines into log lines on `ctx`: info for standard
// output, warn for standard error.
boost::asio::awaitable<void> forward_child_stdout_task(process::Pipe pipe, TaskContext ctx);
boost::asio::awaitable<void> forward_child_stderr_task(process::Pipe pipe, TaskContext ctx);

// The system's opener for a folder: "xdg-open" on Linux, "open" on macOS.
#if defined(__APPLE__)
inline constexpr std::string_view k_folder_opener = "open";
#else
inline constexpr std::string_view k_folder_opener = "xdg-open";
#endif
// Show `path` with the system's opener without waiting for it;
// "Failed to open Finder for {}" when it cannot be started.
Status reveal_in_finder(const std::filesystem::path& path);

}  // namespace kivo
