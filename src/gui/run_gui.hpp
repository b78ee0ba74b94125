#pragma once

namespace kivo::gui {

// Run the desktop window until the application quits; the process's exit status.
int run_gui(int argc, char** argv);

}  // namespace kivo::gui
