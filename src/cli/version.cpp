/*
 * Prints the version to standard output and returns 0 only when a version flag is the sole
 * argument, so argc must be exactly 2.
 */
#include <cstdio>
#include <cstring>

#include "cli/entry.hpp"

namespace kivo::cli {

int program_main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::fputs("kivo 0.12.0\n", stdout);
    return 0;
  }
  std::fputs("error: not built yet\n", stderr);
  return 1;
}

}  // namespace kivo::cli
