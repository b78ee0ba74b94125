#include "fake_tools.hpp"

#include <fstream>

namespace kivo::test {

fs::path write_script(const fs::path& path, std::string_view body) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    if (!body.empty() && body.back() != '\n') out << "\n";
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

fs::path write_managed_node(const fs::path& home, std::string_view folder, std::string_view version) {
  return write_script(home / ".kivo" / "node" / fs::path(std::string(folder)) / "bin" / "node",
                      "echo " + std::string(version) + "\n");
}

std::vector<TaskEvent> drain(EventReceiver& events) {
  std::vector<TaskEvent> out;
  for (;;) {
    auto e = events.try_recv();
    if (!e) break;
    out.push_back(std::move(*e));
  }
  return out;
}

std::vector<std::string> log_lines(const std::vector<TaskEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* log = std::get_if<task_event::Log>(&e))
      out.push_back(std::string(log_level_word(log->level)) + ": " + log->text);
  }
  return out;
}

}  // namespace kivo::test
