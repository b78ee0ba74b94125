/*
 * Runs the app together with its real main window on Qt's event loop. The constructor prepares
 * folders and environment, start() builds the app and then the window attached to it, and the
 * waiting methods pump events so that background results and repaints arrive. Tests therefore have
 * to call settle() or wait_until() before looking at the widgets.
 */
#include "window_harness.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <QApplication>

#include "gui/app/foreground_executor.hpp"
#include "gui/theme.hpp"
#include "service/settings.hpp"
#include "support/widgets.hpp"

namespace kivo::gui::test {

WindowHarness::WindowHarness(const std::string& settings_json)
    : home_env("HOME", home.path().c_str()), path_env("PATH", (root.path() / "bin").c_str()) {
  std::filesystem::create_directories(root.path() / "bin");
  if (!settings_json.empty()) home.write(".kivo/devtool.json", settings_json);
  foreground = make_qt_executor();
}

WindowHarness::~WindowHarness() {
  // Background results must find the app: wait for them before it goes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Gives up after ten seconds, so a stuck job cannot hang the test run.
  while (app && app->pending_background() > 0 && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The window is attached to the app, so it goes first.
  window.reset();
  app.reset();
  // The current theme is set outside this object, so a test that changed it would otherwise pass
  // its choice on to the next.
  set_current_theme(Theme::light());
}

std::filesystem::path WindowHarness::make_project(const std::string& name, const std::string& index_json) const {
  return root.write(name + "/index.json", index_json).parent_path();
}

void WindowHarness::start() {
  app = std::make_unique<DevtoolApp>(AppServices{runtime, foreground, launcher, picker, backend});
  window = std::make_unique<MainWindow>();
  window->setGeometry(0, 0, MainWindow::k_width, MainWindow::k_height);
  window->attach(*app);
  window->show();
  settle();
}

std::filesystem::path WindowHarness::make_long_chinese_folder() const {
  // Counts UTF-8 characters by skipping continuation bytes, whose top bits are 10: 我 is three
  // bytes but counts once.
  const auto characters = [](const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  // The tail is 9 characters, so the loop below grows the rest to 161. It puts a slash wherever
  // the count modulo 24 is 23, which keeps each added folder name short.
  const std::string tail = "/我的视觉小说工程";
  std::string path = root.path().string() + "/visual-novels/";
  while (characters(path) + characters(tail) < 170) path += characters(path) % 24 == 23 ? '/' : 'a';
  // Swapping a final slash for a letter avoids a double slash before the tail and leaves the count
  // unchanged.
  if (path.back() == '/') path.back() = 'z';
  path += tail;
  // Reached when the temporary root is already too long to fit.
  if (characters(path) != 170) throw std::logic_error("the long folder's path is not 170 characters");
  std::filesystem::create_directories(path);
  return path;
}

void WindowHarness::settle() {
  for (int i = 0; i < 3; ++i) {
    kivo::test::process_events();
    QApplication::sendPostedEvents();
  }
}

bool WindowHarness::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before any event runs, so one that already holds succeeds whatever the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Lets updates triggered by the awaited change finish before the test looks.
  settle();
  return true;
}

void WindowHarness::picture(const std::string& name) {
  settle();
  kivo::test::save_picture(window.get(), name);
}

}  // namespace kivo::gui::test
