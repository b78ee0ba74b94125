/*
 * Reads typed values out of a tool call's JSON arguments. Each typed reader looks its key up
 * through argument() and then tests the JSON kind before converting, so a conversion does not meet
 * a wrong type. The port and flag readers build on the integer and boolean ones.
 */
#include "service/mcp/arguments.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kivo {

const json::Value* argument(const json::Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  // The pointer leads into the caller's object and is valid only as long as that object lives
  // unchanged.
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> integer_argument(const json::Value& arguments, std::string_view key) {
  // The parser keeps a literal without sign, fraction and exponent as an unsigned
  // integer; everything else (negative, 5.0, 1e3, beyond 64 bits) is another kind.
  const json::Value* v = argument(arguments, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<std::string> string_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = argument(arguments, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> bool_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = argument(arguments, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> number_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = argument(arguments, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::uint16_t> port_argument(const json::Value& arguments, std::string_view key) {
  auto v = integer_argument(arguments, key);
  if (!v) return std::nullopt;
  // 6321 stays 6321, while 65536 gives 0, which is a present value and not an absent one.
  return static_cast<std::uint16_t>(*v & 0xFFFF);
}

bool is_true_argument(const json::Value& arguments, std::string_view key) {
  // An absent argument and an explicit false both give false here.
  return bool_argument(arguments, key) == std::optional<bool>(true);
}

std::vector<std::string> parse_include_argument(const json::Value& arguments) {
  const json::Value* v = argument(arguments, "include");
  // An empty array is not replaced by the defaults: [] gives an empty list, and ["path", 3] gives
  // just "path".
  if (!v || !v->is_array()) return {"content", "state"};
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

bool include_list_contains_path(const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), "path") != list.end();
}

}  // namespace kivo
