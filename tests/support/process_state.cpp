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

std::vector<Listener> listeners_on(std::uint16_t port) {
  std::vector<Listener> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
      // inode ..."; a listener's (state 0A) rx_queue is the length of its accept queue.
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      auto colon = local.rfind(':');
      auto split = queues.find(':');
      if (state != "0A" || colon == std::string::npos || split == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      found.push_back({"socket:[" + inode + "]", std::stoul(queues.substr(split + 1), nullptr, 16)});
    }
  }
  return found;
}

std::size_t pending_connections(std::uint16_t port) {
  std::size_t pending = 0;
  for (const auto& listener : listeners_on(port)) pending += listener.pending;
  return pending;
}

}  // namespace kivo::test
