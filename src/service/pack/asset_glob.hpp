#pragma once

// The glob dialect of framework.json's asset patterns: "*" within one path
// component, "**" for any number of whole components, "?" for one character,
// "[...]" sets and ranges ("[!...]" negated), "{a,b}" alternatives; everything
// else matches itself, case-sensitively. An unbalanced "[" or "{" is literal.

#include <string>
#include <string_view>

namespace kivo {

// True when `pattern` holds any of "*", "?", "[", "]", "{", "}".
bool is_glob_pattern(std::string_view pattern);
// Every "\" turned into "/", then leading "./" pairs removed.
std::string normalize_glob(std::string_view pattern);
// True when a "/"-separated component of `pattern` starts with "." and is neither "." nor "..".
bool glob_admits_hidden(std::string_view pattern);
// True when the normalised `pattern` matches the whole "/"-separated `path`.
bool glob_matches(std::string_view pattern, std::string_view path);

}  // namespace kivo
