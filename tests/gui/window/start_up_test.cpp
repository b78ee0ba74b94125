#include "gui/window/start_up.hpp"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "gui/app/devtool_app.hpp"
#include "gui/ui/text_input_view.hpp"
#include "gui/window/main_window.hpp"
#include "service/util/runtime.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"
#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

TEST(StartUp, WindowCentredWithTitleByLocale) {
  struct Case {
    const char* settings;
    const char* title;
  };
  const Case cases[] = {{"", "Kivo开发工具"}, {R"({"locale": "enUs"})", "Kivo Devtool"}, {R"({"locale": "zhCn"})", "Kivo开发工具"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    kivo::test::TempDir home;
    kivo::test::ScopedEnv env("HOME", home.path().c_str());
    kivo::test::ScopedEnv path("PATH", home.path().c_str());
    if (*c.settings) home.write(".kivo/devtool.json", c.settings);
    Runtime runtime(2);
    auto session = open_main_window(runtime);
    kivo::test::process_events();
    MainWindow& window = *session->window;
    EXPECT_EQ(window.windowTitle().toStdString(), c.title);
    EXPECT_EQ(window.size(), QSize(1160, 740));
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(window.geometry().topLeft(), QPoint(380, 170));
    EXPECT_FALSE(window.isMaximized() || window.isFullScreen());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(text_input_key_bindings_installed());
    EXPECT_EQ(session->app->status_text, *c.settings && std::string(c.settings).find("enUs") != std::string::npos
                                              ? "Ready"
                                              : "就绪");
    // Closing runs the quit hook and the window still closes.
    EXPECT_TRUE(window.close());
    while (session->app->pending_background() > 0) kivo::test::process_events();
  }
}

// The machine's probes start child processes; they wait for the window's first frame, then run.
TEST(StartUp, ProbesStartAfterTheFirstFrame) {
  kivo::test::TempDir home;
  kivo::test::ScopedEnv env("HOME", home.path().c_str());
  kivo::test::ScopedEnv path("PATH", home.path().c_str());
  auto project = home.write("games/demo/index.json", R"({"windowTitle": "Demo"})").parent_path();
  const std::string settings = R"({"recentProjects": [")" + project.string() + R"("]})";
  home.write(".kivo/devtool.json", settings);
  Runtime runtime(2);
  auto session = open_main_window(runtime);
  DevtoolApp& app = *session->app;
  // The project is open at once; nothing has been asked of the machine yet, and reopening the
  // most recent project left the settings file as it was.
  EXPECT_EQ(app.project_dir() ? *app.project_dir() : std::filesystem::path(), project);
  EXPECT_EQ(home.read(".kivo/devtool.json"), settings);
  EXPECT_TRUE(app.probes_held());
  EXPECT_EQ(app.pending_background(), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.probes_held() && std::chrono::steady_clock::now() < deadline) kivo::test::process_events();
  EXPECT_FALSE(app.probes_held());
  EXPECT_TRUE(session->window->close());
  while (app.pending_background() > 0) kivo::test::process_events();
}

// The settings, or a file of the most recent project, that is a FIFO, a socket
// or a link to a FIFO: the window starts all the same, its main thread never
// waiting on such a file (a guard frees a stuck reader and says so).
TEST(StartUp, SpecialFilesInTheSettingsOrTheRecentProjectDoNotHoldTheWindow) {
  struct Case {
    const char* file;  // relative to the project, or to HOME when it starts with ".kivo/devtool"
    bool opens;        // the project is open once the window is up
  };
  const Case cases[] = {{"kivo.json", true},  {"framework.json", true}, {".kivo/engine/meta.json", true},
                        {"package.json", true}, {"index.json", false},   {".kivo/devtool.json", false}};
  for (kivo::test::SpecialKind kind : kivo::test::k_special_kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kivo::test::special_kind_name(kind)) + " at " + c.file);
      kivo::test::TempDir home;
      kivo::test::ScopedEnv env("HOME", home.path().c_str());
      kivo::test::ScopedEnv path("PATH", home.path().c_str());
      auto project = home.write("games/demo/index.json", R"({"windowTitle": "Demo"})").parent_path();
      home.write("games/demo/kivo.json", R"({"engine": {"channel": "beta"}})");
      home.write(".kivo/devtool.json", R"({"recentProjects": [")" + project.string() + R"("]})");
      const bool in_home = std::string_view(c.file).starts_with(".kivo/devtool");
      kivo::test::make_special_file((in_home ? home.path() : project) / c.file, kind);
      kivo::test::StuckReaderGuard guard({home.path()});
      Runtime runtime(2);
      auto session = open_main_window(runtime);
      kivo::test::process_events();
      EXPECT_FALSE(guard.stuck()) << "the window's start waited on the FIFO";
      DevtoolApp& app = *session->app;
      EXPECT_TRUE(session->window->isVisible());
      EXPECT_EQ(app.project_dir() != nullptr, c.opens);
      EXPECT_TRUE(session->window->close());
      while (app.pending_background() > 0) kivo::test::process_events();
    }
  }
}

}  // namespace
}  // namespace kivo::gui
