/*
 * Holds a DevtoolApp and everything it is built from, so that a test decides when queued work
 * runs. The constructor prepares the folders and environment, a test may then write settings or
 * projects, and start() builds the app from the shared services. From there results move only
 * while drain_until() or settle() empties the foreground queue.
 */
#include "app_harness.hpp"

#include <thread>

#include "service/settings.hpp"

namespace kivo::gui::test {

AppHarness::AppHarness()
    : bin(root.path() / "bin"),
      home_env("HOME", home.path().c_str()),
      path_env("PATH", (root.path() / "bin").c_str()) {
  fs::create_directories(bin);
}

AppHarness::~AppHarness() {
  // Late results of background jobs must find the queue alive, and run before the app goes.
  if (app) settle();
  app.reset();
}

void AppHarness::write_settings(const std::string& json) const {
  auto path = global_config_path();
  fs::create_directories(path->parent_path());
  home.write(*path, json);
}

fs::path AppHarness::make_project(const std::string& name, const std::string& index_json) const {
  return root.write(name + "/index.json", index_json).parent_path();
}

// A second call builds the new app before the old one is destroyed, so both exist for a moment.
DevtoolApp& AppHarness::start() {
  app = std::make_unique<DevtoolApp>(AppServices{runtime, foreground, launcher, picker});
  return *app;
}

bool AppHarness::drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Draining comes before both checks, so even a zero timeout gives queued work one run and
    // `done` one look.
    foreground->run_until_idle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Reads through `app`, so start() must have run.
std::vector<std::string> AppHarness::log() const {
  std::vector<std::string> out;
  for (const auto& l : app->log_list->lines()) out.push_back(std::string(log_level_word(l.level)) + ": " + l.text);
  return out;
}

}  // namespace kivo::gui::test
