#pragma once

// The fake engine (tests/support/fake_engine) and projects that hold it as
// their native engine, for the debug-bridge tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/debug/host.hpp"
#include "service/util/process.hpp"

namespace kivo::test {

namespace fs = std::filesystem;

// The built fake engine program.
fs::path fake_engine_program();

// Make `root` a project whose active engine is `version`, with the fake
// engine as its native executable at .kivo/engine/<version>/<host>/kivo.
// `env` is exported to the engine (FAKE_ENGINE_* settings). Return its path.
fs::path write_engine_project(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& env = {},
                              std::string_view version = "1.0.0");

// Numbers as an engine writes them, in the "value" of an engine:eval reply for
// the fake's raw_reply setting, and that value as pretty JSON (without the final
// line feed): integers as received, the other numbers in their shortest form.
struct EngineNumbers {
  std::string raw_reply;
  std::string shown;
};
EngineNumbers engine_numbers();

// Start the fake engine against `url` with extra `--fake-...` arguments.
process::Child start_fake_engine(const std::string& url, std::vector<std::string> args = {});

// Bind a debug host on `port` again, retrying for a while: on a busy machine
// another program may hold a port for a moment right after it was freed.
// Return the last attempt; stop the host it gives.
boost::asio::awaitable<Result<std::shared_ptr<DebugHost>>> bind_again(std::uint16_t port);

// Whether a socket of this process listens on TCP `port`, read from /proc.
// Unlike binding the port again, this is not fooled by another program that
// was given the same ephemeral port right after it was freed.
bool listens_here(std::uint16_t port);

// Wait for `path` to exist (with wait_for's deadline).
bool wait_for_file(const fs::path& path);

}  // namespace kivo::test
