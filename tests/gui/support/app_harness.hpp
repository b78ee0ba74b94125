#pragma once

// A DevtoolApp on a deterministic UI queue, with a recording launcher, an
// answering folder picker, a temporary HOME and a PATH of its own.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app_services.hpp"
#include "gui/app/devtool_app.hpp"
#include "service/util/runtime.hpp"
#include "support/temp_dir.hpp"

namespace kivo::gui::test {

namespace fs = std::filesystem;

// The UI thread of a test: a queue that the test drains itself.
class TestForeground final : public ForegroundExecutor {
 public:
  void post(std::function<void()> job) override;
  // Run queued jobs (and those they queue) until none is left; how many ran.
  std::size_t run_until_idle();

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_jobs;
};

class RecordingLauncher final : public Launcher {
 public:
  Status spawn(const process::Command& command) override;
  std::vector<process::Command> commands;
  std::optional<Error> fail_with;  // answer every spawn with this error
};

class AnsweringFolderPicker final : public FolderPicker {
 public:
  void pick_folder(std::function<void(std::optional<std::vector<fs::path>>)> done) override;
  // Answer the oldest open request.
  void answer(std::optional<std::vector<fs::path>> paths);
  std::size_t requests = 0;

 private:
  std::deque<std::function<void(std::optional<std::vector<fs::path>>)>> m_open;
};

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
  std::shared_ptr<TestForeground> foreground = std::make_shared<TestForeground>();
  RecordingLauncher launcher;
  AnsweringFolderPicker picker;
  std::unique_ptr<DevtoolApp> app;
};

}  // namespace kivo::gui::test
