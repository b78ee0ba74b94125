#pragma once

// Opening the desktop window, whose code lives in a module of its own so that a
// command-line run loads no Qt library.

namespace kivo::cli {

// The file name of the window's module, looked for beside the executable.
inline constexpr const char* k_gui_module_name = "kivo-devtool-gui.so";

// Load the window's module and run the window; its exit status. A module that cannot be
// loaded gives one error line on stderr and status 1.
int start_gui(int argc, char** argv);

}  // namespace kivo::cli
