#pragma once

// How the debug tools read their arguments. A key of the wrong JSON type counts
// as absent, so nothing here ever fails: a mistyped optional argument is left
// out of the engine request and a mistyped required one is reported as missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/util/json.hpp"

namespace kivo {

// `arguments`[`key`] when `arguments` is an object holding it; else null.
const json::Value* argument(const json::Value& arguments, std::string_view key);

// A non-negative integer literal (no fraction, no exponent; 5.0 is absent).
std::optional<std::uint64_t> integer_argument(const json::Value& arguments, std::string_view key);
// A JSON string.
std::optional<std::string> string_argument(const json::Value& arguments, std::string_view key);
// JSON true or false.
std::optional<bool> bool_argument(const json::Value& arguments, std::string_view key);
// Any JSON number, as a double.
std::optional<double> number_argument(const json::Value& arguments, std::string_view key);
// An integer argument of which only the low 16 bits are kept (70000 gives 4464).
std::optional<std::uint16_t> port_argument(const json::Value& arguments, std::string_view key);
// True only when the argument is the JSON value true.
bool is_true_argument(const json::Value& arguments, std::string_view key);

// The "include" list of debug_tree and debug_find: the string elements of an
// "include" array in order, or "content" and "state" when it is missing or not an array.
std::vector<std::string> parse_include_argument(const json::Value& arguments);
// True when one entry of `list` is exactly "path".
bool include_list_contains_path(const std::vector<std::string>& list);

}  // namespace kivo
