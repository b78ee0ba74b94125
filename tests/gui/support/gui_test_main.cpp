// The main of the window's tests: one QApplication on the offscreen platform with a 1920×1080
// screen, HOME in a temporary folder (no test touches the user's settings).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>

#include "gui/ui/fonts.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  kivo::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  const std::filesystem::path screens = home.write(
      "offscreen.json",
      R"({"screens": [{"name": "screen-0", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBase": 96, "dpr": 1}]})");
  std::string platform = "offscreen:configfile=" + screens.string();
  std::vector<char*> qt_args = {argv[0], const_cast<char*>("-platform"), platform.data(), nullptr};
  int qt_argc = 3;
  QApplication app(qt_argc, qt_args.data());
  // The window's own faces, as the program registers them.
  kivo::gui::register_ui_fonts();
  return RUN_ALL_TESTS();
}
