#pragma once

// Small helpers of the dialog tests: whole-file reads and the app's last log line.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QVariantAnimation>
#include <QWidget>

#include "gui/support/app_harness.hpp"
#include "gui/ui/popup_host.hpp"
#include "gui/ui/select.hpp"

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

// Let every open select list under `root` finish its entry, for pictures.
inline void finish_popups(QWidget* root) {
  for (auto* select : root->findChildren<Select*>()) {
    if (auto* host = select->popup_host()) host->animation()->setCurrentTime(host->animation()->duration());
  }
}

}  // namespace kivo::gui::test
