#pragma once

// The init command with the addresses it downloads from as a parameter, so a
// test can point it at a loopback server; `run_init` uses the built-in ones.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/args/cli.hpp"
#include "service/init/project_create.hpp"
#include "service/util/error.hpp"

namespace kivo::cli {

// Run `init` with `sources` as the template and Node.js addresses.
boost::asio::awaitable<Result<int>> run_init_with_sources(InitArgs args, ProjectSources sources);

// The project-name prompt's check in `current_dir`: the message to show, or nothing.
std::optional<std::string> validate_new_project_name(const std::filesystem::path& current_dir, std::string_view answer);

}  // namespace kivo::cli
