#pragma once

// The test forms of the window's platform interfaces: they record what the window asks and
// answer as the test says.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/base/platform.hpp"

namespace kivo::test {

// Records every open and start; answers with `result`.
class RecordingLauncher final : public gui::Launcher {
 public:
  Status open(const std::string& target) override {
    opened.push_back(target);
    return result;
  }
  Status start(const process::Command& command) override {
    started.push_back(command);
    return result;
  }
  std::vector<std::string> opened;
  std::vector<process::Command> started;
  Status result{};
};

// Keeps the request; answer() replies (as the user would, later).
class AnsweringFolderPicker final : public gui::FolderPicker {
 public:
  void pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                   std::function<void(std::optional<std::filesystem::path>)> done) override {
    titles.push_back(title);
    starts.push_back(start);
    m_done = std::move(done);
  }
  // Reply to the last request; false when none waits.
  bool answer(std::optional<std::filesystem::path> folder) {
    if (!m_done) return false;
    auto done = std::move(m_done);
    m_done = nullptr;
    done(std::move(folder));
    return true;
  }
  std::vector<std::string> titles;
  std::vector<std::optional<std::filesystem::path>> starts;

 private:
  std::function<void(std::optional<std::filesystem::path>)> m_done;
};

// A clipboard in memory.
class MemoryClipboard final : public gui::Clipboard {
 public:
  std::optional<gui::ClipboardItem> read() override { return item; }
  void write_text(const std::string& text) override { item = gui::ClipboardItem{text}; }
  std::optional<gui::ClipboardItem> item;
};

// A clock that moves only when told.
class ManualClock final : public gui::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return wall; }
  std::chrono::steady_clock::time_point steady_now() const override { return steady; }
  void advance(std::chrono::milliseconds by) {
    wall += by;
    steady += by;
  }
  std::chrono::system_clock::time_point wall{};
  std::chrono::steady_clock::time_point steady{};
};

// Always the same appearance.
class FixedAppearance final : public gui::AppearanceProvider {
 public:
  explicit FixedAppearance(gui::Appearance value = gui::Appearance::light) : value(value) {}
  gui::Appearance appearance(const QWidget*) const override { return value; }
  gui::Appearance value;
};

}  // namespace kivo::test
