#include "support/process_state.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace kivo::test {

namespace fs = std::filesystem;

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  if (!stat) return true;
  // The state follows the name, which is in parentheses and may hold any character.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<std::string> descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    auto target = fs::read_symlink(fd.path(), link_ec);
    if (!link_ec) targets.push_back(target.string());
  }
  return targets;
}

}  // namespace kivo::test
