#pragma once

// The typed records of one parsed command line: `Cli`, `Commands` and the debug
// subcommands. Plain values, moved into the dispatcher and on into the command.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/defaults.hpp"

namespace kivo::cli {

namespace args {
struct CommandSpec;
}

struct InitArgs {
  std::optional<std::string> name;

  bool operator==(const InitArgs&) const = default;
};

struct DownloadArgs {
  std::optional<std::string> channel;
  std::optional<std::string> version;
  std::vector<std::string> platforms;  // --platform, in command-line order
  bool activate = false;

  bool operator==(const DownloadArgs&) const = default;
};

struct UpdateArgs {
  bool yes = false;

  bool operator==(const UpdateArgs&) const = default;
};

struct SwitchArgs {
  std::optional<std::string> version;

  bool operator==(const SwitchArgs&) const = default;
};

struct RunArgs {
  bool native = false;  // recorded only: the mode follows `web`
  bool web = false;
  std::uint16_t port = k_default_web_port;

  bool operator==(const RunArgs&) const = default;
};

// How a debug subcommand reaches or starts its engine.
struct DebugSessionArgs {
  bool web = false;
  std::uint16_t port = k_default_web_port;
  std::optional<std::string> entry;
  bool headless = k_default_headless;
  bool no_headless = false;
  bool attach = false;
  std::uint16_t listen = k_default_listen_port;
  std::uint64_t timeout = k_default_connect_timeout_ms;  // milliseconds

  bool operator==(const DebugSessionArgs&) const = default;
};

struct DebugStateArgs {
  DebugSessionArgs session;

  bool operator==(const DebugStateArgs&) const = default;
};

struct DebugEvalArgs {
  DebugSessionArgs session;
  std::string code;
  std::uint64_t eval_timeout = k_default_eval_timeout_ms;  // milliseconds

  bool operator==(const DebugEvalArgs&) const = default;
};

struct DebugLogsArgs {
  DebugSessionArgs session;
  std::optional<std::string> level;
  std::optional<std::size_t> limit;
  std::optional<std::uint64_t> since;
  bool follow = false;

  bool operator==(const DebugLogsArgs&) const = default;
};

struct DebugTreeArgs {
  DebugSessionArgs session;
  std::optional<std::uint32_t> node;
  std::uint32_t depth = k_default_tree_depth;

  bool operator==(const DebugTreeArgs&) const = default;
};

struct DebugPropsArgs {
  DebugSessionArgs session;
  std::uint32_t node = 0;

  bool operator==(const DebugPropsArgs&) const = default;
};

struct DebugScreenshotArgs {
  DebugSessionArgs session;
  std::filesystem::path file;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;

  bool operator==(const DebugScreenshotArgs&) const = default;
};

// One alternative per debug subcommand, in help order.
using DebugCommand =
    std::variant<DebugStateArgs, DebugEvalArgs, DebugLogsArgs, DebugTreeArgs, DebugPropsArgs, DebugScreenshotArgs>;

struct DebugArgs {
  DebugCommand command;

  bool operator==(const DebugArgs&) const = default;
};

struct McpArgs {
  bool operator==(const McpArgs&) const = default;
};

struct PackArgs {
  std::optional<std::string> target;
  bool framework = false;
  bool compress = false;
  std::optional<std::filesystem::path> output;
  std::optional<std::string> android_format;
  std::optional<bool> video_decoder;  // none: not decided on the command line

  bool operator==(const PackArgs&) const = default;
};

struct SchemaArgs {
  std::optional<std::filesystem::path> input;
  std::optional<std::filesystem::path> output;

  bool operator==(const SchemaArgs&) const = default;
};

struct UiSchemaArgs {
  std::optional<std::filesystem::path> input;
  std::optional<std::filesystem::path> output;

  bool operator==(const UiSchemaArgs&) const = default;
};

// One alternative per command, in help order.
using Commands = std::variant<InitArgs, DownloadArgs, UpdateArgs, SwitchArgs, RunArgs, DebugArgs, McpArgs, PackArgs,
                              SchemaArgs, UiSchemaArgs>;

// Where the text of a parse that ends the process goes.
enum class OutputStream { standard_output, standard_error };

// A parse that ends the process: help or version (code 0) or a usage error (code 2).
struct ParseExit {
  std::string text;
  OutputStream stream = OutputStream::standard_error;
  int code = 2;
};

struct Cli;
using ParseResult = std::expected<Cli, ParseExit>;

// The root record of a parsed command line.
struct Cli {
  std::optional<Commands> command;  // empty: no command was named
  bool no_gui = false;
  bool gui = false;
  // The name usage lines begin with: the program's file name, or "kivo".
  std::string program_name = "kivo";

  // Parse the whole argument list, program path first (raw bytes). Help, version and
  // usage errors come back as the ParseExit to print; the caller ends the process.
  static ParseResult parse_from(const std::vector<std::string>& argv);
  // The model the parser matches against (the root command with everything below it).
  static const args::CommandSpec& definition();
  // The root help exactly as --help prints it, usage lines beginning with `program_name`.
  static std::string help_text(const std::string& program_name);
};

}  // namespace kivo::cli
