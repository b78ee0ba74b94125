#pragma once

// Opening the main window: the settings, the theme, the text-input bindings,
// the 1160 × 740 window centred on the primary screen with its title by
// locale, the application state in it, and the close and quit hooks.

#include <memory>

namespace kivo {
class Runtime;
}

namespace kivo::gui {

class DevtoolApp;
class FolderPicker;
class ForegroundExecutor;
class Launcher;
class MainWindow;

// What the open window is made of; destroyed window first, then the state.
struct WindowSession {
  std::shared_ptr<ForegroundExecutor> foreground;
  std::unique_ptr<Launcher> launcher;
  std::unique_ptr<FolderPicker> folder_picker;
  std::unique_ptr<DevtoolApp> app;
  std::unique_ptr<MainWindow> window;
  ~WindowSession();
};

// Open the main window over `runtime` inside the running QApplication.
std::unique_ptr<WindowSession> open_main_window(Runtime& runtime);

}  // namespace kivo::gui
