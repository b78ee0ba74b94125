#pragma once

// Small helpers of the dialog tests: whole-file reads and the app's last log line.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "gui/support/app_harness.hpp"

namespace kivo::gui::test {

// The bytes of `path`, or none when it does not exist.
inline std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string last_log(const AppHarness& h) {
  auto lines = h.log();
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace kivo::gui::test
