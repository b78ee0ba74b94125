#pragma once

// The outside world as the application state sees it: the UI thread's
// executor, process launching, the folder picker and the runtime. Production
// gives the Qt and system forms; tests give recording ones.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "service/util/error.hpp"
#include "service/util/process.hpp"

namespace kivo {
class Runtime;
}

namespace kivo::gui {

// Runs closures on the UI thread, one at a time, in the order posted.
class ForegroundExecutor {
 public:
  virtual ~ForegroundExecutor() = default;
  // Queue `job`; callable from any thread.
  virtual void post(std::function<void()> job) = 0;
};

// Starts programs without waiting for them (they are still reaped).
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Start `command`; the system's error when it cannot be started.
  virtual Status spawn(const process::Command& command) = 0;
};

// Asks the user for one directory and answers later on the UI thread.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Call `done` with the chosen paths, or nothing when dismissed or failed.
  virtual void pick_folder(std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
};

// The launcher of the real system: process::spawn_detached.
class SystemLauncher final : public Launcher {
 public:
  Status spawn(const process::Command& command) override;
};

// What DevtoolApp is built with; everything outlives it.
struct AppServices {
  Runtime& runtime;
  std::shared_ptr<ForegroundExecutor> foreground;  // shared with late background results
  Launcher& launcher;
  FolderPicker& folder_picker;
};

}  // namespace kivo::gui
