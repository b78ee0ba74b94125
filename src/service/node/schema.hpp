#pragma once

// JSON Schema files from a project's Zod schemas: Node.js runs a short inline
// module that loads the TypeScript source through the project's jiti.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"

namespace kivo {

// Write the JSON Schema of the Zod schema `export_name` of `source` to
// `output` (relative to `project_root` when relative). No task events.
boost::asio::awaitable<Status> generate_zod_json_schema(std::filesystem::path project_root,
                                                        std::filesystem::path source,
                                                        std::filesystem::path output, std::string export_name);

// The nearest node_modules/jiti with a package.json at or above `dir`.
std::optional<std::filesystem::path> find_jiti_package_dir(const std::filesystem::path& dir);
// The error for a project whose dependencies lack jiti.
Error jiti_not_found_error(const std::filesystem::path& project_root);

// Run the generator module with `node` in `project_root` and wait (blocking).
Status run_schema_runner_blocking(const std::filesystem::path& node, const std::filesystem::path& project_root,
                                  const std::filesystem::path& jiti_dir, const std::filesystem::path& source,
                                  const std::filesystem::path& output, const std::string& export_name);

// The ES module text the generator runs.
std::string_view schema_runner_module();

}  // namespace kivo
