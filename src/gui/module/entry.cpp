// The entry point of the window's module, looked up by name by the executable that opened it.

#include "gui/run_gui.hpp"

extern "C" __attribute__((visibility("default"))) int kivo_gui_main(int argc, char** argv) {
  return kivo::gui::run_gui(argc, argv);
}
