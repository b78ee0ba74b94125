#include "gui/run_gui.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>

#include "gui/base/platform.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/window/start_up.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

int run_gui(int argc, char** argv) {
  // The font configuration loads while the runtime and the application start (the connection to
  // the display, the platform plug-in); the window's first text needs it.
  std::jthread fonts = preload_font_configuration();
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    const std::string message = std::string("fatal: The background async runtime failed to initialise: ") + e.what() + "\n";
    (void)std::fputs(message.c_str(), stderr);
    return 1;
  }
  QApplication application(argc, argv);
  fonts = {};  // joined
  std::jthread session_bus = connect_session_bus_early();
  register_ui_fonts();
  std::unique_ptr<WindowSession> session = open_main_window(*runtime);
  // Showing the window waited for the connection if it was not made by then.
  session_bus = {};
  application.exec();
  // The window and the state go before the runtime they post to.
  session.reset();
  return 0;
}

}  // namespace kivo::gui
