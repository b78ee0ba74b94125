#pragma once

// A DevtoolApp on a deterministic UI queue, with a recording launcher, an
// answering folder picker, a temporary HOME and a PATH of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app_services.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/app/foreground_executor.hpp"
#include "support/fakes.hpp"
#include "service/util/runtime.hpp"
#include "support/temp_dir.hpp"

namespace kivo::gui::test {

namespace fs = std::filesystem;

class AppHarness {
 public:
  AppHarness();
  ~AppHarness();

  // Write ~/.kivo/devtool.json.
  void write_settings(const std::string& json) const;
  // A minimal project folder `name` under the temporary root; its path.
  fs::path make_project(const std::string& name, const std::string& index_json = "{}") const;
  // Build the app (the constructor runs its start-up steps).
  DevtoolApp& start();
  // Drain the UI queue until `done` holds; false after `timeout`.
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Drain until no background job of the app is outstanding.
  bool settle() { return drain_until([this] { return app->pending_background() == 0; }); }
  // The log list as "level: text" lines.
  std::vector<std::string> log() const;

  kivo::test::TempDir root;
  kivo::test::TempDir home;
  fs::path bin;  // the whole PATH: empty unless a test adds programs
  kivo::test::ScopedEnv home_env;
  kivo::test::ScopedEnv path_env;
  Runtime runtime{2};
  std::shared_ptr<QueueExecutor> foreground = std::make_shared<QueueExecutor>();
  kivo::test::RecordingLauncher launcher;
  kivo::test::AnsweringFolderPicker picker;
  std::unique_ptr<DevtoolApp> app;
};

}  // namespace kivo::gui::test
