#pragma once

// Matching a command line against the argument model. The result is a tree of
// matches (one level per command) or the text that ends the process.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args/cli.hpp"
#include "cli/args/model.hpp"

namespace kivo::cli::args {

enum class ValueSource : unsigned char { default_value, command_line };

// A parsed value: flags and booleans as bool, numbers as u64, texts and paths as bytes.
using Value = std::variant<bool, std::uint64_t, std::string>;

struct MatchedArg {
  std::string id;
  ValueSource source = ValueSource::default_value;
  bool is_group = false;
  std::vector<Value> values;
};

// The matches of one command level, in the order the arguments were first seen.
struct Matches {
  const CommandSpec* command = nullptr;
  std::string usage_name;  // program file name and command path, as usage lines begin
  std::vector<MatchedArg> args;
  std::unique_ptr<Matches> subcommand;

  const MatchedArg* find(std::string_view id) const;
};

// Match `argv` (program path first) against `root`. Global flags found at any level are
// copied to the root level.
std::expected<Matches, ParseExit> parse_matches(const CommandSpec& root, const std::vector<std::string>& argv);

// A usage error raised while reading matches into records: "error: {message}", the root's
// usage line and the pointer to --help, exit code 2.
ParseExit read_error(const Matches& root, std::string_view message);

}  // namespace kivo::cli::args
