#pragma once

// What a test can see of another process from /proc, for the conditions it
// waits for (with wait_for in support/wait.hpp).

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivo::test {

// No process has `pid`, or only a zombie that nobody has reaped yet.
bool process_gone(pid_t pid);

// What each open descriptor of `pid` names ("pipe:[123]", "socket:[456]", a
// path), in no particular order; none when the process is gone.
std::vector<std::string> descriptor_targets(pid_t pid);

}  // namespace kivo::test
