#pragma once

// Opening the desktop window, whose code lives in a module of its own so that a
// command-line run loads no Qt library.

namespace kivo::cli {

// The file name of the window's module, looked for beside the executable.
inline constexpr const char* k_gui_module_name = "kivo-devtool-gui.so";

// Why the window cannot open when neither DISPLAY nor WAYLAND_DISPLAY is set.
inline constexpr const char* k_no_display_message =
    "The desktop window needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set); "
    "`kivo-devtool --help` lists the commands.";

// Load the window's module and run the window; its exit status. A module that cannot be
// loaded, or no display to open it on, gives one error line on stderr and status 1; the
// display is checked before any Qt library is loaded.
int start_gui(int argc, char** argv);

}  // namespace kivo::cli
