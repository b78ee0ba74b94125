#include "support/process_state.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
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

std::size_t pending_connections(std::uint16_t port) {
  std::size_t pending = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue ..."; a listener's
      // rx_queue is the length of its accept queue.
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
      auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      auto split = queues.find(':');
      if (split != std::string::npos) pending += std::stoul(queues.substr(split + 1), nullptr, 16);
    }
  }
  return pending;
}

}  // namespace kivo::test
