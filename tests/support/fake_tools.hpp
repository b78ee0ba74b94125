#pragma once

// Stand-ins for outside programs (node, package managers, corepack) as small
// shell scripts, and helpers to look at the task events a test collected.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/task.hpp"

namespace kivo::test {

namespace fs = std::filesystem;

// Write an executable "#!/bin/sh" script with `body` at `path` (parents created).
fs::path write_script(const fs::path& path, std::string_view body);

// A fake managed Node.js at `home`/.kivo/node/`folder`/bin/node that prints `version`.
fs::path write_managed_node(const fs::path& home, std::string_view folder, std::string_view version);

// Take every event queued on `events` without waiting.
std::vector<TaskEvent> drain(EventReceiver& events);

// The log events of `events` as "level: text" lines, in order.
std::vector<std::string> log_lines(const std::vector<TaskEvent>& events);

}  // namespace kivo::test
