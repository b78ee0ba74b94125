#pragma once

// Help pages and usage lines drawn from the argument model.

#include <string>
#include <string_view>
#include <vector>

#include "cli/args/model.hpp"

namespace kivo::cli::args {

// The argument as messages name it: "--port <PORT>", "--headless[=<HEADLESS>]", "<CODE>".
std::string arg_display(const ArgSpec& arg);
// The same with the positional drawn as required (<X>) or optional ([X]).
std::string arg_display(const ArgSpec& arg, bool required);

// The usage line without its heading: `usage_name` (program file name and command path),
// "[OPTIONS]", the positionals and the command placeholder.
std::string help_usage(const CommandSpec& cmd, std::string_view usage_name);
// The usage line of an error that names the arguments `used` (ids of arguments or groups)
// together with the required ones.
std::string smart_usage(const CommandSpec& cmd, std::string_view usage_name, const std::vector<std::string>& used);

// The help page of `cmd`, ending with one line end.
std::string render_help(const CommandSpec& cmd, std::string_view usage_name);

// The version line of the root: "kivo 0.12.0\n".
std::string render_version(const CommandSpec& root);
// The same line without the model, for a start that asks for nothing else.
std::string version_line();

}  // namespace kivo::cli::args
