#pragma once

namespace kivo::cli {

// The process entry: start the GUI or run one command line; return the exit status.
int program_main(int argc, char** argv);

}  // namespace kivo::cli
