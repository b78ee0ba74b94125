#pragma once

// A main window over a DevtoolApp whose syncs run on the Qt event loop, with
// the recording desktop interfaces, a temporary HOME and an empty PATH.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gui/app/devtool_app.hpp"
#include "gui/window/main_window.hpp"
#include "service/util/runtime.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace kivo::gui::test {

class WindowHarness {
 public:
  // Settings written before the app starts (empty: none).
  explicit WindowHarness(const std::string& settings_json = {});
  ~WindowHarness();

  // A project folder under the temporary root.
  std::filesystem::path make_project(const std::string& name, const std::string& index_json = "{}") const;
  // A folder under the temporary root whose path is 170 characters, the last of its names
  // Chinese: what a real project's path looks like to the window's labels.
  std::filesystem::path make_long_chinese_folder() const;
  // Build the app and the window (shown, 1160 × 740 at the origin).
  void start();
  // Let the queued syncs run.
  void settle();
  // Run the event loop until `done` holds; false after `limit`.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Save a picture of the window under the build folder.
  void picture(const std::string& name);

  kivo::test::TempDir root;
  kivo::test::TempDir home;
  kivo::test::ScopedEnv home_env;
  kivo::test::ScopedEnv path_env;
  Runtime runtime{2};
  std::shared_ptr<ForegroundExecutor> foreground;
  kivo::test::RecordingLauncher launcher;
  kivo::test::AnsweringFolderPicker picker;
  // The services behind the actions, set before start(); none: the real ones at the built-in addresses.
  std::shared_ptr<ServicesFacade> backend;
  std::unique_ptr<DevtoolApp> app;
  std::unique_ptr<MainWindow> window;
};

}  // namespace kivo::gui::test
