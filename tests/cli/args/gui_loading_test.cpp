// The window's code is a module beside the executable, opened only when the window is asked
// for: a command-line run loads no Qt library.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/gui_loader.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

TEST(GuiLoading, ACommandLineRunLoadsNoQtLibrary) {
  // The dynamic loader lists every library it opens on stderr.
  ProgramOptions options;
  options.env = {{"LD_DEBUG", "files"}};
  for (const char* arg : {"--version", "--help"}) {
    SCOPED_TRACE(arg);
    ProgramResult r = run_program(KIVO_DEVTOOL_BIN, {arg}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("libc.so"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libQt6"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(cli::k_gui_module_name), std::string::npos) << r.err;
  }
}

TEST(GuiLoading, TheModuleNeedsQtAndTakesTheServiceFromTheExecutable) {
  const fs::path module = fs::path(KIVO_DEVTOOL_BIN).parent_path() / cli::k_gui_module_name;
  ASSERT_TRUE(fs::exists(module)) << module;
  ProgramResult needed = run_program("/usr/bin/readelf", {"-d", "--wide", module.string()});
  if (needed.exit_code == 127) GTEST_SKIP() << "no readelf";
  ASSERT_EQ(needed.exit_code, 0) << needed.err;
  EXPECT_NE(needed.out.find("libQt6Widgets"), std::string::npos) << needed.out;
  ProgramResult exe = run_program("/usr/bin/readelf", {"-d", "--wide", KIVO_DEVTOOL_BIN});
  EXPECT_EQ(exe.out.find("libQt6"), std::string::npos) << exe.out;
  // One copy of the service: the executable exports it and the module only refers to it.
  ProgramResult exe_syms = run_program("/usr/bin/nm", {"-D", "--defined-only", "-C", KIVO_DEVTOOL_BIN});
  EXPECT_NE(exe_syms.out.find("kivo::next_task_id()"), std::string::npos);
  ProgramResult module_syms = run_program("/usr/bin/nm", {"-D", "--defined-only", "-C", module.string()});
  EXPECT_EQ(module_syms.out.find("kivo::next_task_id()"), std::string::npos);
  EXPECT_NE(module_syms.out.find("kivo_gui_main"), std::string::npos);
}

// Where the executable carries the C++ library, the window's libraries (Qt, the module,
// and the shared C++ library that Qt brings) all bind to that one copy: one heap
// interface, one set of exception and error-category objects for both sides.
TEST(GuiLoading, TheWindowsLibrariesShareTheExecutablesCxxLibrary) {
  ProgramResult needed = run_program("/usr/bin/readelf", {"-d", "--wide", KIVO_DEVTOOL_BIN});
  if (needed.exit_code == 127) GTEST_SKIP() << "no readelf";
  if (needed.out.find("libstdc++") != std::string::npos) GTEST_SKIP() << "built with the shared C++ library";
  TempDir home;
  ProgramOptions options;
  const fs::path log = home.path() / "bindings";
  options.env = {{"HOME", home.path().string()},
                 {"QT_QPA_PLATFORM", "offscreen"},
                 {"LD_DEBUG", "bindings"},
                 {"LD_DEBUG_OUTPUT", log.string()}};
  // Long enough for the module and Qt to be loaded on a crowded machine; the window is then killed.
  options.timeout = std::chrono::seconds(5);
  ProgramResult r = run_program(KIVO_DEVTOOL_BIN, {"--gui"}, options);
  ASSERT_EQ(r.signal, SIGKILL) << "the window did not stay open: " << r.err;
  // One log per process: the window's own is the one that names Qt.
  std::string bindings;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    if (!entry.path().filename().string().starts_with("bindings")) continue;
    std::string text = home.read(entry.path());
    if (text.find("libQt6Widgets") != std::string::npos) bindings = std::move(text);
  }
  ASSERT_FALSE(bindings.empty()) << "no binding log of the window";
  std::size_t to_executable = 0;
  std::size_t at = 0;
  while (at < bindings.size()) {
    std::size_t end = bindings.find('\n', at);
    if (end == std::string::npos) end = bindings.size();
    std::string_view line(bindings.data() + at, end - at);
    at = end + 1;
    auto from = line.find("binding file ");
    auto to = line.find(" to ");
    if (from == std::string_view::npos || to == std::string_view::npos) continue;
    std::string_view source = line.substr(from + 13, to - from - 13);
    std::string_view target = line.substr(to + 4);
    if (target.find("libstdc++") != std::string_view::npos) {
      EXPECT_NE(source.find("libstdc++"), std::string_view::npos) << line;
    }
    if (target.starts_with(KIVO_DEVTOOL_BIN)) ++to_executable;
  }
  EXPECT_GT(to_executable, 0u);
}

TEST(GuiLoading, AMissingModuleIsOneErrorLine) {
  TempDir dir;
  const fs::path copy = dir.path() / "kivo-devtool";
  fs::copy_file(KIVO_DEVTOOL_BIN, copy);
  fs::permissions(copy, fs::perms::owner_all);
  ProgramOptions options;
  options.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  ProgramResult r = run_program(copy.string(), {"--gui"}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: The desktop window could not be loaded: ")) << r.err;
  EXPECT_NE(r.err.find(cli::k_gui_module_name), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(GuiLoading, NoDisplayIsOneErrorLineBeforeQtLoads) {
  // LD_DEBUG lists every library the loader opens: no Qt library may be among them.
  ProgramOptions options;
  options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"LD_DEBUG", "files"}};
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--gui"}}) {
    SCOPED_TRACE(args.size());
    ProgramResult r = run_program(KIVO_DEVTOOL_BIN, args, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = std::string("error: ") + cli::k_no_display_message + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libQt6"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(cli::k_gui_module_name), std::string::npos) << r.err;
  }
  // Without the loader's listing the line is all there is.
  options.env.pop_back();
  ProgramResult r = run_program(KIVO_DEVTOOL_BIN, {}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: The desktop window needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set); "
            "`kivo-devtool --help` lists the commands.\n");
}

}  // namespace
}  // namespace kivo::test
