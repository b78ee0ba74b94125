// The window over the real services, each action started from its button as a
// user would: project creation and engine downloads from a loopback server,
// schema generation with the real Node, a dev server, a pack and a debug
// session with the fake engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <QScrollArea>

#include "gui/app/devtool_app.hpp"
#include "gui/app/services_facade.hpp"
#include "gui/views/pages/debug_page.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/window/main_window.hpp"
#include "service/platform.hpp"
#include "support/engine_project.hpp"
#include "support/fake_tools.hpp"
#include "support/framework_release.hpp"
#include "support/http_server.hpp"
#include "support/pack_project.hpp"
#include "support/temp_dir.hpp"
#include "support/widgets.hpp"
#include "views/pages/pages_test_support.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;
using kivo::test::find_widget;
using pages::click;
using test::WindowHarness;
using Lines = std::vector<std::string>;

constexpr std::string_view k_fake_yarn =
    "[ \"$1\" = --version ] && { echo 4.5.0; exit 0; }\n"
    "echo \"yarn $*\"; mkdir -p node_modules; echo ok > node_modules/.installed\n";

using kivo::test::names_in;

// What a creation keeps in the temporary folder while it works: the download and the unpacked template.
Lines framework_files_in(const fs::path& dir) {
  Lines out;
  // Filtering by prefix keeps other entries of the temporary folder from failing a test.
  for (auto& name : names_in(dir))
    if (name.starts_with("kivo-framework")) out.push_back(name);
  return out;
}

// The log list as "level: text" lines.
Lines log_of(const DevtoolApp& app) {
  Lines out;
  // Level and text share one string, so comparing with "success: Engine download completed."
  // checks both at once.
  for (const auto& l : app.log_list->lines()) out.push_back(std::string(log_level_word(l.level)) + ": " + l.text);
  return out;
}

// Matches a whole line anywhere in the log, for messages that other lines may follow.
bool has_line(const DevtoolApp& app, const std::string& line) {
  auto log = log_of(app);
  return std::find(log.begin(), log.end(), line) != log.end();
}

// A window over the real services whose creations download from a loopback
// release, with a temporary folder of its own and the real Node on its PATH.
class RealServicesWindow : public ::testing::Test {
 protected:
  RealServicesWindow() {
    // The facade gets the release's addresses here, before any test calls h.start(). The members
    // are already constructed when this body runs, so the release can be asked for them.
    h.backend = make_real_services_facade({release.template_url(), release.node_dist_base_url()});
    bin = h.root.path() / "bin";
    // Without Node no link is made, and the tests that need it look for bin/node and skip. The bin
    // folder must already exist, because create_symlink makes no parent folders.
    if (auto node = find_on_system_path("node")) fs::create_symlink(*node, bin / "node");
  }
  // Looks in three fixed folders rather than PATH, so a PATH changed for a test has no effect on
  // it. The first hit wins: a Node in /usr/local/bin is taken before one in /usr/bin.
  static std::optional<fs::path> find_on_system_path(const char* name) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
      if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
    return std::nullopt;
  }
  void open_tab(ActivePage page) {
    auto key = static_cast<std::uint64_t>(page);
    // The tab's object name ends in the enum's number. A failed assertion leaves this helper but
    // not the calling test, which goes on to its next step.
    ASSERT_TRUE(click(h.window.get(), "top-tab-" + std::to_string(key))) << key;
    h.settle();
  }
  // A project whose dev script is a Node server on the port it is given, started by a stand-in npm.
  void write_dev_project(const fs::path& project) {
    h.root.write(project / "package.json", R"({"name": "game", "scripts": {"dev": "node server.js"}})");
    // Like Vite, it moves to another port when its own was taken meanwhile (a parallel test) and
    // announces the port it listens on.
    h.root.write(project / "server.js",
                 "const s = require('http').createServer((q, r) => r.end('ok'));\n"
                 "s.on('error', (e) => { if (e.code !== 'EADDRINUSE') throw e; s.listen(0, '127.0.0.1'); });\n"
                 "s.on('listening', () => console.log('  Local:   http://localhost:' + s.address().port + '/'));\n"
                 "s.listen(Number(process.env.PORT), '127.0.0.1');\n");
    // Any npm call other than "run dev" exits with 9, so an unexpected command shows up as a
    // failure. With exec, node takes over the shell's process, so a signal to that process reaches
    // the server itself.
    kivo::test::write_script(bin / "npm", "[ \"$1 $2\" = \"run dev\" ] || exit 9\nexec node server.js\n");
  }
  // The task id is empty after success and failure alike, so callers check the outcome separately.
  // It is also empty before a task starts, so the click must have started the task by the time
  // this is called.
  bool task_done() { return h.wait_until([&] { return !h.app->active_task_id(); }, std::chrono::seconds(60)); }
  // Until the task ends, with the widest the window was meanwhile: the task label (an
  // extraction path) and the log lines must never widen it.
  bool task_done_at_width(int& widest) {
    widest = h.window->width();
    // The width is sampled each time the condition is evaluated. The maximum is kept, so a window
    // that grew and shrank back between two samples of the task's run still counts as widened once
    // it was seen.
    return h.wait_until([&] {
      widest = std::max(widest, h.window->width());
      return !h.app->active_task_id();
    }, std::chrono::seconds(60));
  }

  // Members are built in this order and destroyed in reverse. The folder must exist before TMPDIR
  // names it, and the server before the release that refers to it. The harness comes after them,
  // so the window is gone before the server and the temporary folders are.
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::TempDir tmp, files;
  kivo::test::ScopedEnv tmp_env{"TMPDIR", tmp.path().c_str()};
  kivo::test::LoopbackHttpServer server;
  kivo::test::FrameworkRelease release{server, files.path()};
  WindowHarness h;
  fs::path bin;
};

TEST_F(RealServicesWindow, CreateProjectFromTheDialogOpensTheNewProject) {
  kivo::test::write_script(bin / "yarn", k_fake_yarn);
  // The test's bin folder comes first, so the fake yarn is found before an installed one.
  kivo::test::ScopedEnv path_env("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  h.start();
  const fs::path parent = h.make_long_chinese_folder();
  ASSERT_TRUE(click(h.window.get(), "empty-new-proj"));
  h.settle();
  h.app->new_project_name_input->set_text_from_string("my-game");
  h.app->new_project_parent_input->set_text_from_string(parent.string());
  ASSERT_TRUE(click(h.window.get(), "dlg-create-submit"));
  int widest = 0;
  ASSERT_TRUE(task_done_at_width(widest));
  EXPECT_EQ(widest, MainWindow::k_width);
  // The end of the task alone does not prove that the project was opened, so that is waited for
  // separately.
  ASSERT_TRUE(h.wait_until([&] { return h.app->project_dir() != nullptr; })) << h.app->status_text;
  const fs::path project = parent / "my-game";
  EXPECT_EQ(*h.app->project_dir(), project);
  // The list is exact, so a stray or missing entry fails. node_modules is here because the fake
  // yarn creates it when called for anything but --version.
  EXPECT_EQ(names_in(project), (Lines{".gitignore", ".kivo", "index.json", "kivo.json", "node_modules",
                                      "package.json", "scripts", "src", "yarn.lock"}));
  // An engine lives under its version and then its platform, and creating a project has to fetch
  // the one for this host.
  EXPECT_TRUE(fs::is_directory(project / ".kivo/engine" / release.engine_version() / std::string(k_host_platform)));
  EXPECT_TRUE(has_line(*h.app, "success: Created project \"my-game\" at " + project.string()));
  EXPECT_FALSE(h.app->status_is_error) << h.app->status_text;
  EXPECT_EQ(framework_files_in(tmp.path()), Lines{}) << "no download or unpack left behind";
  EXPECT_EQ(h.window->width(), MainWindow::k_width);
  h.picture("real-create-project-long-chinese-path");
}

TEST_F(RealServicesWindow, AFailedTemplateDownloadEndsTheTaskAndLeavesNoFolder) {
  // Replaces the release's good answer for the template with a 404 before the window starts. The
  // body "gone" is not part of the message expected below; the status code is.
  server.serve_bytes("/kivo-engine/framework/archive/refs/heads/main.zip", "gone", 404);
  h.start();
  const fs::path parent = h.root.path() / "work";
  fs::create_directories(parent);
  ASSERT_TRUE(click(h.window.get(), "empty-new-proj"));
  h.settle();
  h.app->new_project_name_input->set_text_from_string("my-game");
  h.app->new_project_parent_input->set_text_from_string(parent.string());
  ASSERT_TRUE(click(h.window.get(), "dlg-create-submit"));
  ASSERT_TRUE(task_done());
  EXPECT_EQ(h.app->project_dir(), nullptr);
  EXPECT_TRUE(h.app->status_is_error);
  EXPECT_EQ(h.app->status_text, "Download failed for " + release.template_url() + ": http status: 404");
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(log_of(*h.app).empty());
  EXPECT_TRUE(log_of(*h.app).back().starts_with("error: Download failed for ")) << log_of(*h.app).back();
  // The parent existed before and must stay, but be empty: my-game is not left in it.
  EXPECT_EQ(names_in(parent), Lines{}) << "no half-made project";
  EXPECT_EQ(framework_files_in(tmp.path()), Lines{});
  h.picture("real-create-project-failed-download");
}

TEST_F(RealServicesWindow, DownloadDialogFetchesTheManifestAndDownloadsTheVersion) {
  const fs::path project = h.make_long_chinese_folder();
  // The project's own configuration sends the manifest request to the loopback server.
  h.root.write(project / "kivo.json", R"({"engine": {"cdnUrl": ")" + release.manifest_url() +
                                          R"(", "channel": "stable"}})");
  h.root.write(project / "index.json", "{}");
  h.start();
  h.app->open_project(project);
  h.settle();
  open_tab(ActivePage::engine);
  ASSERT_TRUE(click(h.window.get(), "eng-open-download-dlg"));
  // Opening the dialog starts the fetch without a further click, and the manifest arrives later.
  ASSERT_TRUE(h.wait_until([&] { return h.app->engine.manifest.has_value(); })) << h.app->status_text;
  // The version to download is already filled in from the manifest, so the submit below needs no
  // choice.
  EXPECT_EQ(h.app->download_version, release.engine_version());
  // Exactly one request: opening the dialog must not fetch the manifest twice.
  EXPECT_EQ(server.request_count("/releases/versions.json"), 1u);
  h.picture("real-download-dialog-fetched");
  ASSERT_TRUE(click(h.window.get(), "dlg-dl-submit"));
  int widest = 0;
  ASSERT_TRUE(task_done_at_width(widest));
  EXPECT_EQ(widest, MainWindow::k_width);
  EXPECT_EQ(h.window->width(), MainWindow::k_width);
  EXPECT_EQ(log_of(*h.app).back(), "success: Engine download completed.");
  EXPECT_FALSE(h.app->status_is_error) << h.app->status_text;
  EXPECT_TRUE(fs::exists(project / ".kivo/engine" / release.engine_version() / std::string(k_host_platform) / "kivo"));
  // The app's view of the installed engines must be refreshed after the download, with the new
  // version active. The assertion guards the dereference on the next line.
  ASSERT_TRUE(h.app->engine.meta.active);
  EXPECT_EQ(h.app->engine.meta.active->version, release.engine_version());
}

TEST_F(RealServicesWindow, SchemaGenerationRunsTheRealNode) {
  if (!fs::exists(bin / "node")) GTEST_SKIP() << "no Node.js on this machine";
  const fs::path project = h.make_project("game");
  h.root.write("game/src/commands/commands.ts",
               "import { z } from \"zod\";\nexport const ScenarioCommandSchema = z.object({ name: z.string() });\n");
  // The schema source imports zod, so the packages are linked into the project. A returned value
  // names what is missing and fails the test; an empty one means everything was linked.
  auto missing = kivo::test::link_test_npm_packages(project);
  ASSERT_FALSE(missing) << *missing;
  h.start();
  h.app->open_project(project);
  h.settle();
  ASSERT_TRUE(click(h.window.get(), "btn-gen-cmd-schema"));
  // The file may appear while the task is still running, so both conditions must hold together.
  ASSERT_TRUE(h.wait_until([&] { return fs::exists(project / "commands.schema.json") && !h.app->active_task_id(); },
                           std::chrono::seconds(60)))
      << h.app->status_text;
  ASSERT_TRUE(h.wait_until([&] { return has_line(*h.app, "success: JSON Schema written to " + (project / "commands.schema.json").string()); }))
      << h.app->status_text;
  // The property name from the zod object has to reach the schema, which shows that the source was
  // really evaluated.
  EXPECT_NE(h.root.read("game/commands.schema.json").find("\"name\""), std::string::npos);
}

TEST_F(RealServicesWindow, DevServerStartsAndStopsFromItsButtons) {
  if (!fs::exists(bin / "node")) GTEST_SKIP() << "no Node.js on this machine";
  const fs::path project = h.make_project("game");
  write_dev_project(project);
  h.start();
  h.app->open_project(project);
  h.settle();
  ASSERT_TRUE(click(h.window.get(), "btn-start-dev-server"));
  ASSERT_TRUE(h.wait_until([&] { return h.app->dev_server_status.state == DevServerStatus::State::running; }))
      << h.app->status_text;
  // The port is copied now because the status is replaced when the server stops, and the last
  // check still needs it.
  const std::uint16_t port = h.app->dev_server_status.port;
  EXPECT_NE(port, 0);
  EXPECT_TRUE(pages::visible(h.window.get(), "btn-stop-dev-server"));
  ASSERT_TRUE(click(h.window.get(), "btn-stop-dev-server"));
  // Both must happen: the state says stopped and the app has let go of its server handle.
  ASSERT_TRUE(h.wait_until([&] {
    return h.app->dev_server_status.state == DevServerStatus::State::stopped && h.app->dev_server == nullptr;
  })) << h.app->status_text;
  EXPECT_TRUE(pages::visible(h.window.get(), "btn-start-dev-server"));
  // Looks at the port itself, so a server process that outlived its stopped status would be
  // noticed.
  EXPECT_FALSE(kivo::test::listens_here(port));
}

TEST_F(RealServicesWindow, PackFromThePackagePage) {
  const fs::path project = h.make_long_chinese_folder() / "game";
  kivo::test::write_pack_project(project, kivo::test::BuildTool::fake_yarn);
  kivo::test::write_fake_yarn(bin);
  // The fake yarn's folder comes first here too, with /usr/local/bin added for tools installed
  // there.
  kivo::test::ScopedEnv path_env("PATH", (bin.string() + ":/usr/local/bin:/usr/bin:/bin").c_str());
  h.start();
  h.app->open_project(project);
  h.settle();
  open_tab(ActivePage::package);
  h.app->on_pack_desktop_platform_option_click("linux-amd64");
  // Compression is off, and the output checked below is a folder.
  h.app->pack_compress = false;
  h.settle();
  ASSERT_TRUE(click(h.window.get(), "btn-start-pack"));
  int widest = 0;
  ASSERT_TRUE(task_done_at_width(widest));
  EXPECT_EQ(widest, MainWindow::k_width);
  ASSERT_TRUE(h.app->last_pack_output) << h.app->status_text;
  const fs::path out(*h.app->last_pack_output);
  EXPECT_EQ(out.parent_path(), project / ".kivo/release");
  EXPECT_TRUE(fs::is_directory(out));
  // The window's word comes after the service's last ones.
  const Lines log = log_of(*h.app);
  // Guards the iterator arithmetic below, which needs at least three lines.
  ASSERT_GE(log.size(), 3U);
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{"info: Cleaning up tmp-pack...", "success: Pack complete: " + out.string(),
                   "success: Packaging complete: " + out.string()}));
  EXPECT_EQ(h.app->status_text, "Packaging complete: " + out.string());
  h.picture("real-pack-long-chinese-path");
}

TEST_F(RealServicesWindow, DebugSessionWithTheFakeEngineFromItsButtons) {
  const fs::path project = h.root.path() / "game";
  kivo::test::write_engine_project(project);
  if (!fs::exists(bin / "node")) GTEST_SKIP() << "no Node.js on this machine";
  write_dev_project(project);
  // The engine's scene: a layer of 300 glyphs, more than one group of the tree's rows.
  std::string glyphs;
  // The ids run from 100 to 399. The comma goes before every glyph but the first, which keeps the
  // array valid JSON.
  for (int i = 0; i < 300; ++i)
    glyphs += std::string(i ? "," : "") + R"({"id":)" + std::to_string(100 + i) +
              R"(,"type":"glyph","label":"","visible":true,"children":[]})";
  const std::string scene = R"({"engine:tree":{"node":{"id":1,"type":"stage","label":"","visible":true,"children":[)"
                            R"({"id":2,"type":"layer","label":"text","visible":true,"children":[)" + glyphs + "]}]}}}";
  // The fake engine takes its replies from the environment, so the variable stays set until the
  // test ends.
  kivo::test::ScopedEnv replies("FAKE_ENGINE_REPLIES", scene.c_str());
  h.start();
  h.app->open_project(project);
  h.settle();
  open_tab(ActivePage::debug);
  ASSERT_TRUE(click(h.window.get(), "dbg-start"));
  // An error also ends the wait, so a failed start is reported at once and not after the time
  // limit. The assertion that follows tells the two apart.
  ASSERT_TRUE(h.wait_until([&] { return h.app->debug.status.state == DebugStatus::State::ready || h.app->status_is_error; }))
      << h.app->status_text;
  ASSERT_EQ(h.app->debug.status.state, DebugStatus::State::ready) << h.app->status_text;
  // An evaluation and the engine's logs reach their panes through the real session.
  h.app->eval_input->set_text_from_string("1 + 2");
  ASSERT_TRUE(click(h.window.get(), "dbg-run-eval"));
  ASSERT_TRUE(click(h.window.get(), "dbg-sub-logs"));
  // The evaluation's answer and the log lines arrive independently, so the test waits until it has
  // both.
  ASSERT_TRUE(h.wait_until([&] { return h.app->debug.eval_result && !h.app->debug.logs.empty(); })) << h.app->status_text;
  h.settle();
  auto* eval_pane = qobject_cast<QScrollArea*>(find_widget(h.window.get(), "dbg-eval-scroll"));
  ASSERT_NE(eval_pane, nullptr);
  auto* eval_text = qobject_cast<pages::PlainText*>(eval_pane->widget());
  ASSERT_NE(eval_text, nullptr);
  EXPECT_EQ(eval_text->text(), *h.app->debug.eval_result);
  EXPECT_NE(eval_text->text().find("engine:eval"), std::string::npos);  // the fake engine echoes the request
  // One text in the pane for each log entry the app holds.
  EXPECT_EQ(pages::texts_in(find_widget(h.window.get(), "dbg-logs-scroll")).size(), h.app->debug.logs.size());
  // The scene reaches the tree from its button, every node a row.
  ASSERT_TRUE(click(h.window.get(), "dbg-refresh-tree"));
  ASSERT_TRUE(h.wait_until([&] { return h.app->debug.tree.has_value(); })) << h.app->status_text;
  h.settle();
  // A node with children has an arrow and its label in quotes. Glyph 399, the last one (100 +
  // 299), has neither children nor label, so blanks stand in place of the arrow and the quotes are
  // left out.
  EXPECT_EQ(pages::label_of(h.window.get(), "tree-node-2"), "▾ #2 layer \"text\"");
  EXPECT_EQ(pages::label_of(h.window.get(), "tree-node-399"), "  #399 glyph");
  // A glyph from the middle must have exactly one row, neither lost nor repeated where the rows
  // are split into groups.
  EXPECT_EQ(kivo::test::find_widgets(h.window.get(), "tree-node-250").size(), 1);
  ASSERT_TRUE(pages::visible(h.window.get(), "dbg-stop"));
  ASSERT_TRUE(click(h.window.get(), "dbg-stop"));
  ASSERT_TRUE(h.wait_until([&] { return h.app->debug.status.state == DebugStatus::State::stopped; }));
  EXPECT_TRUE(pages::visible(h.window.get(), "dbg-start"));
}

}  // namespace
}  // namespace kivo::gui
