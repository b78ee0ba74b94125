#pragma once

// The services behind the window's actions, as one interface: the real one
// calls the service layer, tests put a fake in its place. Every operation that
// takes time is an awaitable run on the background runtime; the handlers bring
// the results back to the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "gui/app/service_slots.hpp"
#include "service/debug/session.hpp"
#include "service/dev_server/dev_server.hpp"
#include "service/engine/manifest.hpp"
#include "service/engine/store.hpp"
#include "service/init/project_create.hpp"
#include "service/pack/pack.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo::gui {

class ServicesFacade {
 public:
  virtual ~ServicesFacade() = default;

  // ---- running ----
  // Start the project's dev server; its events go to `events`.
  virtual boost::asio::awaitable<Result<std::shared_ptr<DevServerSlot>>> start_dev_server(
      std::filesystem::path project_dir, DevServerEventSender events) = 0;
  // Start a debug session.
  virtual boost::asio::awaitable<Result<std::shared_ptr<DebugSessionSlot>>> start_debug_session(
      DebugSessionOptions options) = 0;

  // ---- engine versions ----
  virtual boost::asio::awaitable<Result<VersionsJson>> fetch_versions_manifest(std::string url) = 0;
  virtual boost::asio::awaitable<Result<EngineMeta>> download_engine_version(
      std::filesystem::path root, VersionsJson manifest, std::string channel, std::string version,
      std::vector<std::string> platforms, bool activate, TaskContext ctx) = 0;
  // Synchronous: reads and rewrites the project's meta.json.
  virtual Result<EngineMeta> activate_engine_version(const std::filesystem::path& root, const std::string& version) = 0;

  // ---- packaging ----
  virtual boost::asio::awaitable<Result<std::filesystem::path>> pack_project(PackOptions options,
                                                                             std::filesystem::path project,
                                                                             TaskContext ctx) = 0;

  // ---- toolchain ----
  // The managed Node.js version it installed on the way, if any.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> create_project(std::string name,
                                                                                    std::filesystem::path target,
                                                                                    TaskContext ctx) = 0;
  virtual boost::asio::awaitable<Status> run_package_manager_command(std::filesystem::path project_dir,
                                                                     std::vector<std::string> args, std::string label,
                                                                     TaskContext ctx) = 0;
  // The version installed.
  virtual boost::asio::awaitable<Result<std::string>> install_managed_node_lts(TaskContext ctx) = 0;
  virtual boost::asio::awaitable<Status> generate_schema(std::filesystem::path project_root,
                                                         std::filesystem::path source, std::filesystem::path output,
                                                         std::string export_name) = 0;
  // ~/.kivo/node.
  virtual Result<std::filesystem::path> managed_node_root_dir() = 0;

  // ---- desktop ----
  virtual void copy_text(const std::string& text) = 0;
  virtual std::chrono::system_clock::time_point now() = 0;
  // The folder for files saved without an open project.
  virtual std::filesystem::path temp_dir() = 0;
};

// The facade over the real services, the system clipboard and clock, whose
// project creations download from `sources`.
std::shared_ptr<ServicesFacade> make_real_services_facade(ProjectSources sources);
// The one with the built-in addresses; one per process.
std::shared_ptr<ServicesFacade> real_services_facade();

}  // namespace kivo::gui
