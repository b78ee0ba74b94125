#pragma once

namespace kivo::cli {

// The process entry: start the GUI or run one command line, then end the process with
// its exit status (it does not return).
int program_main(int argc, char** argv);

}  // namespace kivo::cli
