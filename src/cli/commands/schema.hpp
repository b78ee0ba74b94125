#pragma once

// The schema and ui-schema commands: the project's Zod definitions written out
// as JSON Schema files, behind a spinner.

#include <filesystem>
#include <optional>

namespace kivo::cli {

// The --input or --output value when given, else the command's default file.
std::filesystem::path default_commands_schema_input(const std::optional<std::filesystem::path>& input);
std::filesystem::path default_commands_schema_output(const std::optional<std::filesystem::path>& output);
std::filesystem::path default_ui_schema_input(const std::optional<std::filesystem::path>& input);
std::filesystem::path default_ui_schema_output(const std::optional<std::filesystem::path>& output);

}  // namespace kivo::cli
