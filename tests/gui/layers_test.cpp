// The window's source folders form layers, and every include runs downwards:
//
//   entry (run_gui, module/)
//   window/            the main window and its start-up, which assemble views and dialogs
//   views/ | dialogs/  side by side, neither including the other
//   app/               the state and its handlers, widget-free
//   ui/                the toolkit: widgets, and the widget-free models the state holds
//   base/              the bilingual texts and the desktop interfaces
//   theme              the colour table
//
// The state must stay testable without widgets, so nothing the state includes may reach a Qt header
// beyond QtCore, not even through a toolkit header.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;

struct Layer {
  std::string name;
  int rank;
};

// The layer of a file named by its path from src/ ("gui/app/devtool_app.hpp"); absent outside them.
std::optional<Layer> layer_of(const std::string& path) {
  struct Prefix {
    const char* prefix;
    Layer layer;
  };
  static const Prefix prefixes[] = {
      {"gui/theme.", {"theme", 0}},     {"gui/base/", {"base", 1}},       {"gui/ui/", {"ui", 2}},
      {"gui/app/", {"app", 3}},         {"gui/views/", {"views", 4}},     {"gui/dialogs/", {"dialogs", 4}},
      {"gui/window/", {"window", 5}},   {"gui/run_gui.", {"entry", 6}},   {"gui/module/", {"entry", 6}},
  };
  for (const Prefix& p : prefixes)
    if (path.starts_with(p.prefix)) return p.layer;
  return std::nullopt;
}

struct Includes {
  std::vector<std::string> quoted;  // "gui/…", "service/…"
  std::vector<std::string> angled;  // <QWidget>, <vector>
};

// The includes of every .hpp/.cpp under `src`/gui, by path from `src`.
std::map<std::string, Includes> read_includes(const fs::path& src) {
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::map<std::string, Includes> files;
  for (const auto& entry : fs::recursive_directory_iterator(src / "gui")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
    Includes& includes = files[fs::relative(entry.path(), src).generic_string()];
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, m, include_line)) (m[1] == "<" ? includes.angled : includes.quoted).push_back(m[2]);
  }
  return files;
}

// True for a Qt header outside QtCore; `qt_core` is the folder of QtCore's headers.
bool is_qt_beyond_core(const std::string& header, const fs::path& qt_core) {
  if (header.starts_with("QtCore/")) return false;
  if (!header.starts_with("Q")) return false;
  return !fs::exists(qt_core / header);
}

// Every broken rule, one line each ("gui/dialogs/a.cpp includes gui/views/b.hpp (dialogs -> views)").
std::vector<std::string> layer_violations(const fs::path& src, const fs::path& qt_core) {
  const auto files = read_includes(src);
  std::vector<std::string> out;
  for (const auto& [path, includes] : files) {
    const auto from = layer_of(path);
    if (!from) {
      out.push_back(path + " belongs to no layer");
      continue;
    }
    for (const std::string& target : includes.quoted) {
      if (!target.starts_with("gui/")) continue;
      const auto to = layer_of(target);
      if (!to) continue;  // reported with the file itself
      if (to->name != from->name && to->rank >= from->rank)
        out.push_back(path + " includes " + target + " (" + from->name + " -> " + to->name + ")");
    }
  }
  // What the state reaches through headers: only QtCore among Qt's headers. The theme and the base's
  // headers sit below it, so they are held to the same; the base's desktop implementation is not.
  // Each held file answers for what it reaches outside the held files, which answer for themselves.
  const auto held = [](const std::string& path) {
    const auto layer = layer_of(path);
    return layer && (layer->name == "app" || layer->name == "theme" || (layer->name == "base" && path.ends_with(".hpp")));
  };
  for (const auto& [path, includes] : files) {
    if (!held(path)) continue;
    std::set<std::string> seen{path};
    std::vector<std::pair<std::string, std::string>> todo{{path, path}};  // file, the header that led there
    while (!todo.empty()) {
      const auto [file, via] = todo.back();
      todo.pop_back();
      const auto it = files.find(file);
      if (it == files.end()) continue;
      for (const std::string& header : it->second.angled)
        if (is_qt_beyond_core(header, qt_core))
          out.push_back(path + " reaches <" + header + ">" + (via == path ? "" : " through " + via));
      for (const std::string& target : it->second.quoted)
        if (target.starts_with("gui/") && !held(target) && seen.insert(target).second)
          todo.emplace_back(target, file == path ? target : via);
    }
  }
  std::ranges::sort(out);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& line : lines) s += line + "\n";
  return s;
}

TEST(GuiLayers, EveryIncludeOfTheWindowRunsDownwards) {
  const fs::path src = KIVO_SOURCE_DIR;
  // The check reads the real tree: it must find the state's main header to be checking anything.
  ASSERT_TRUE(fs::exists(src / "gui/app/devtool_app.hpp")) << src;
  ASSERT_TRUE(fs::exists(fs::path(KIVO_QT_CORE_INCLUDE_DIR) / "QObject")) << KIVO_QT_CORE_INCLUDE_DIR;
  const auto violations = layer_violations(src, KIVO_QT_CORE_INCLUDE_DIR);
  EXPECT_TRUE(violations.empty()) << joined(violations);
}

TEST(GuiLayers, CatchesUpwardSidewaysAndWidgetIncludes) {
  test::TempDir dir;
  dir.write("gui/theme.hpp", "#pragma once\n#include <cstdint>\n");
  dir.write("gui/base/texts.hpp", "#include \"gui/theme.hpp\"\n");
  dir.write("gui/ui/log_lines.hpp", "#include <QString>\n#include \"gui/base/texts.hpp\"\n");
  dir.write("gui/ui/log_list.hpp", "#include <QAbstractScrollArea>\n#include \"gui/ui/log_lines.hpp\"\n");
  dir.write("gui/ui/select.cpp", "#include \"gui/app/state.hpp\"\n");
  dir.write("gui/app/state.hpp", "#include \"gui/ui/log_lines.hpp\"\n#include <QPointer>\n");
  dir.write("gui/app/state.cpp", "#include \"gui/app/state.hpp\"\n#include \"gui/ui/log_list.hpp\"\n");
  dir.write("gui/views/page.cpp", "#include \"gui/dialogs/frame.hpp\"\n#include \"gui/app/state.hpp\"\n");
  dir.write("gui/dialogs/frame.hpp", "#include \"gui/ui/log_list.hpp\"\n");
  dir.write("gui/window/main_window.cpp", "#include \"gui/views/page.hpp\"\n#include \"gui/dialogs/frame.hpp\"\n");
  dir.write("gui/stray.cpp", "\n");

  const std::vector<std::string> want{
      "gui/app/state.cpp reaches <QAbstractScrollArea> through gui/ui/log_list.hpp",
      "gui/stray.cpp belongs to no layer",
      "gui/ui/select.cpp includes gui/app/state.hpp (ui -> app)",
      "gui/views/page.cpp includes gui/dialogs/frame.hpp (views -> dialogs)",
  };
  EXPECT_EQ(layer_violations(dir.path(), KIVO_QT_CORE_INCLUDE_DIR), want);
}

}  // namespace
}  // namespace kivo::gui
