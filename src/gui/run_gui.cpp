#include "gui/run_gui.hpp"

#include <cstdio>

namespace kivo::gui {

// The main window is not part of this build yet: the module loads, then says so.
int run_gui(int, char**) {
  (void)std::fputs("error: The desktop window is not available in this build.\n", stderr);
  return 1;
}

}  // namespace kivo::gui
