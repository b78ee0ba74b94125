#pragma once

// A new project from the framework template: download and unpack the
// template, name it, make sure Node.js is there, install the dependencies and
// fetch the channel's latest engine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/node/node.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// The framework template: the zip of the head of the framework's main branch.
inline constexpr std::string_view k_framework_template_url =
    "https://github.com/kivo-engine/framework/archive/refs/heads/main.zip";

inline constexpr std::string_view k_invalid_project_name =
    "Invalid project name. Use lowercase letters, numbers, hyphens, and dots.";

// Where a creation takes what it downloads; the built-in addresses by default.
struct ProjectSources {
  std::string template_url = std::string(k_framework_template_url);
  std::string node_dist_base_url = std::string(k_node_dist_base_url);
};

// True for a non-empty name of lower-case ASCII letters, digits, "-", "." and
// "_" that starts with a letter or digit (checked byte by byte).
bool is_valid_project_name(std::string_view name);

// "Directory \"{}\" already exists." for `shown`.
std::string directory_exists_message(std::string_view shown);

// Create the project `name` at `project_dir` (which must not exist) as one
// task of kind project_create on `ctx`. Gives the version of the managed
// Node.js it installed, if it had to install one. `sources` has no default on
// purpose: a defaulted `{}` is a braced temporary inside the caller's co_await
// (docs/architecture.md, "Temporaries in a co_await").
boost::asio::awaitable<Result<std::optional<std::string>>> create_project_from_template(
    std::string name, std::filesystem::path project_dir, TaskContext ctx, ProjectSources sources);

// Unpack the zip at `archive` into `project_dir`, created here and only here
// (an existing entry there fails), stripping a single top folder, then write
// the name into package.json and index.json. A failed unpack or copy removes
// the project folder again, with the parents this call created.
Status extract_framework_template_blocking(std::filesystem::path archive, std::filesystem::path project_dir,
                                           std::string name);

// Set `key` of the JSON object in `file` to `value`, keeping member order;
// a missing, unreadable or non-object file is left alone.
void set_project_json_key(const std::filesystem::path& file, std::string_view key, std::string_view value);

}  // namespace kivo
