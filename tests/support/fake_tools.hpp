#pragma once

// Stand-ins for outside programs (node, package managers, corepack) as small
// shell scripts, and helpers to look at the task events a test collected.

#include <filesystem>
#include <optional>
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

// A folder of fake programs meant to be the whole PATH: it also links the few
// system tools the fake scripts use, but no node, npm, yarn, pnpm or corepack.
class FakeToolDir {
 public:
  FakeToolDir();
  ~FakeToolDir();
  FakeToolDir(const FakeToolDir&) = delete;
  FakeToolDir& operator=(const FakeToolDir&) = delete;
  const fs::path& bin() const { return m_bin; }
  // Write the script `name` with `body` into the folder.
  fs::path add(std::string_view name, std::string_view body) const;

 private:
  fs::path m_root;
  fs::path m_bin;
};

// The lower-case hexadecimal SHA-256 of the file at `path`.
std::string sha256_file_hex(const fs::path& path);

// The cache scripts/setup_test_deps.sh fills with jiti and zod from the npm
// registry: KIVO_TEST_NPM_CACHE (else $XDG_CACHE_HOME or ~/.cache, then
// "kivo-devtool-test-npm"), then the package set's folder "jiti2-zod4". Read
// once, before any test changes HOME.
const fs::path& test_npm_cache();
// The folder of another package set of that cache, such as "mcp-sdk1" (the
// official MCP TypeScript SDK with zod).
fs::path test_npm_package_set(std::string_view name);
// Link node_modules/jiti and node_modules/zod of `project` to the cache; an
// error naming the setup script when the cache is missing.
std::optional<std::string> link_test_npm_packages(const fs::path& project);

// Send this process's standard error (file descriptor 2) to a file while it
// lives, for output that children inherit.
class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  CaptureStderr(const CaptureStderr&) = delete;
  CaptureStderr& operator=(const CaptureStderr&) = delete;
  // Stop capturing and return what was written.
  std::string finish();

 private:
  fs::path m_file;
  int m_saved = -1;
};

}  // namespace kivo::test
