#include "gui/run_gui.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>

#include "gui/window/start_up.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

int run_gui(int argc, char** argv) {
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    const std::string message = std::string("fatal: The background async runtime failed to initialise: ") + e.what() + "\n";
    (void)std::fputs(message.c_str(), stderr);
    return 1;
  }
  QApplication application(argc, argv);
  std::unique_ptr<WindowSession> session = open_main_window(*runtime);
  application.exec();
  // The window and the state go before the runtime they post to.
  session.reset();
  return 0;
}

}  // namespace kivo::gui
