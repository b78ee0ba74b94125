#pragma once

// What DevtoolApp is built with: the runtime for background work, the UI
// thread's executor and the desktop interfaces. Everything outlives the app;
// the executor is shared so that a late background result can still be posted.

#include <memory>

#include "gui/app/foreground_executor.hpp"
#include "gui/base/platform.hpp"

namespace kivo {
class Runtime;
}

namespace kivo::gui {

class ServicesFacade;

// When the app starts probing the machine (Node.js, package managers, editors): at once, or when
// the window asks, so that the probes' child processes do not compete with its first frame.
enum class StartProbes { at_once, when_released };

struct AppServices {
  Runtime& runtime;
  std::shared_ptr<ForegroundExecutor> foreground;
  Launcher& launcher;
  FolderPicker& folder_picker;
  // The services behind the actions; the real ones when none is given (tests give a fake).
  std::shared_ptr<ServicesFacade> backend = nullptr;
  StartProbes probes = StartProbes::at_once;
};

}  // namespace kivo::gui
