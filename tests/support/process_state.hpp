#pragma once

// What a test can see of another process from /proc, for the conditions it
// waits for (with wait_for in support/wait.hpp).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::test {

// No process has `pid`, or only a zombie that nobody has reaped yet.
bool process_gone(pid_t pid);

// What each open descriptor of `pid` names ("pipe:[123]", "socket:[456]", a
// path), in no particular order; none when the process is gone.
std::vector<std::string> descriptor_targets(pid_t pid);

// A socket listening on a port, as /proc/net/tcp and /proc/net/tcp6 show it.
struct Listener {
  std::string inode;    // as a descriptor names it: "socket:[456]"
  std::size_t pending;  // connections waiting in its accept queue
};

// The sockets of every process listening on `port`, over IPv4 and IPv6.
std::vector<Listener> listeners_on(std::uint16_t port);

// How many connections to `port` wait in its listeners' accept queues (what a
// server has not accepted yet, closed by its client or not).
std::size_t pending_connections(std::uint16_t port);

}  // namespace kivo::test
