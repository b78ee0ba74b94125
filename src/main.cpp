/*
 * Passes the arguments to program_main, whose result becomes the exit status.
 */
#include "cli/entry.hpp"

int main(int argc, char** argv) { return kivo::cli::program_main(argc, argv); }
