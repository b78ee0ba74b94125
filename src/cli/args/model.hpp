#pragma once

// The command-line vocabulary as data: commands, their arguments, value types,
// defaults and help texts. The parser and the help writer read only this table.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::cli::args {

// What a value must look like on the command line.
enum class ValueType : unsigned char {
  none,     // a flag: no value
  text,     // valid UTF-8, may be empty
  path,     // any bytes, not empty
  u16,      // decimal, 0..=65535
  u32,      // decimal, 0..=4294967295
  u64,      // decimal, 0..=18446744073709551615
  usize,    // decimal, the machine word
  boolean,  // exactly "true" or "false"
};

// What an occurrence of the argument does.
enum class Action : unsigned char {
  set_true,  // flag: true when present
  set,       // one value, once
  append,    // one value per occurrence, in order
  help,      // print this command's help
  version,   // print the root's name and version
};

struct ArgSpec {
  std::string id;          // the record field it fills, e.g. "android_format"
  char short_name = 0;     // 0: none
  std::string long_name;   // without dashes; empty for positionals
  std::string value_name;  // e.g. "PORT"; empty for flags
  ValueType type = ValueType::none;
  Action action = Action::set_true;
  std::size_t index = 0;       // 1-based position of a positional; 0 for options
  bool required = false;
  bool multiple = false;       // a positional that takes every remaining word
  bool optional_value = false; // zero or one value, attached with "=" only
  std::optional<std::string> default_value;    // taken when the argument is absent
  std::optional<std::string> default_missing;  // taken by the bare option
  std::string help;
  std::size_t display_order = 999;
  bool global = false;
  std::vector<std::string> overrides;  // ids that a later occurrence of this one drops

  bool is_positional() const { return index != 0; }
  bool takes_value() const { return action == Action::set || action == Action::append; }
};

// A named set of arguments; it has no rule of its own and shows only in some usage lines.
struct GroupSpec {
  std::string id;
  std::vector<std::string> members;
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::string version;  // root only
  // Own arguments first, then the inherited global flags, then -h/--help (and -V/--version).
  std::vector<ArgSpec> args;
  std::vector<GroupSpec> groups;
  // In help order; a command with subcommands ends with the parser's own `help`.
  std::vector<CommandSpec> subcommands;
  bool subcommand_required = false;
  bool help_when_empty = false;  // no argument at all: print the help on stderr, exit 2
  bool is_help_command = false;  // the parser's own `help`: its words name a command
  bool has_help_flag = true;

  const ArgSpec* find_arg(std::string_view id) const;
  const ArgSpec* find_long(std::string_view long_name) const;
  const ArgSpec* find_short(char short_name) const;
  const ArgSpec* positional_at(std::size_t index) const;
  const CommandSpec* find_subcommand(std::string_view name) const;
  const GroupSpec* find_group(std::string_view id) const;
  bool has_positionals() const;
  bool is_group_member(std::string_view arg_id, std::string_view group_id) const;
};

// The root command's name and the program's version, as the model carries them.
inline constexpr std::string_view k_root_name = "kivo";
inline constexpr std::string_view k_version = "0.12.0";

// The whole model: root `kivo` with its ten commands, built once per process.
const CommandSpec& root_command();

// The root with its own arguments and only the names and descriptions of its commands:
// all that parsing a command line that names no command looks at (its help, its usage
// errors), at a fraction of the cost of the whole model.
const CommandSpec& root_outline();

}  // namespace kivo::cli::args
