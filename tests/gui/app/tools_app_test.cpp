/*
 * Follows external tools through the whole app: detection fills the list, a choice from the menu
 * selects one, and a click launches it in the open project. Most checks replace the detection
 * result by calling on_tools_detected() directly and read the commands that the harness launcher
 * recorded. The last test goes through the system launcher and a real script instead.
 */
#include <gtest/gtest.h>

#include "gui/app/devtool_app.hpp"
#include "gui/support/app_harness.hpp"
#include "support/fake_tools.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;
namespace fs = std::filesystem;

// The path under /opt is made up. These tools are handed straight to the app and launched through
// the recording launcher, so nothing has to exist there.
DetectedTool tool(std::string id, ToolLaunchKind kind = ToolLaunchKind::cli) {
  return {"/opt/" + id, id, "Label " + id, ToolCategory::editor, kind};
}

TEST(ToolsInApp, DetectionFromPathAndSelectionFallback) {
  AppHarness h;
  // The harness folder h.bin serves as the app's PATH. The script named claude is found as the
  // claude-code row, and zed comes first because it stands earlier in the table.
  kivo::test::write_script(h.bin / "zed", "exit 0");
  kivo::test::write_script(h.bin / "claude", "exit 0");
  h.write_settings(R"({"preferredEditor": "cursor"})");
  auto& app = h.start();
  ASSERT_TRUE(h.settle());
  ASSERT_EQ(app.detected_tools.size(), 2u);
  EXPECT_EQ(app.detected_tools[0].id, "zed");
  EXPECT_EQ(app.detected_tools[0].path, (h.bin / "zed").string());
  EXPECT_EQ(app.detected_tools[1].id, "claude-code");
  EXPECT_EQ(app.selected_tool_id, "zed") << "a chosen tool that is gone falls back to the first";
  EXPECT_EQ(app.settings.preferred_editor, "cursor") << "the setting keeps the old choice";

  // An empty result clears the selection, and the next result does not choose a tool by itself.
  // The fallback to the first tool applies only while some choice is set.
  app.on_tools_detected({});
  EXPECT_FALSE(app.selected_tool_id);
  app.on_tools_detected({tool("a")});
  EXPECT_FALSE(app.selected_tool_id) << "an absent choice stays absent";

  app.on_tools_detected({tool("a"), tool("b")});
  // Opened first so that the click on an option can be seen to close it.
  app.toggle_popup(popup::editor_menu);
  app.on_editor_option_click("b");
  EXPECT_EQ(app.selected_tool_id, "b");
  EXPECT_EQ(app.open_popup, popup::none);
  // Read back from the config file, which shows that the choice was saved and not just held in
  // memory.
  EXPECT_EQ(load_global_config().preferred_editor, "b");
  app.on_tools_detected({tool("a"), tool("b")});
  EXPECT_EQ(app.selected_tool_id, "b");

  app.toggle_popup(popup::editor_menu);
  // The menu closes at once, while the result arrives later. After settling, the two scripts in
  // h.bin have taken the place of the made-up tools.
  app.on_redetect_editors_click();
  EXPECT_EQ(app.open_popup, popup::none);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(app.detected_tools.size(), 2u);
}

TEST(ToolsInApp, LaunchPreconditionsCommandAndMessages) {
  AppHarness h;
  auto& app = h.start();
  ASSERT_TRUE(h.settle());
  // The project is checked before the tools. No tool is detected here either, yet the first
  // message is about the project.
  app.on_open_in_editor_click();
  EXPECT_EQ(h.log().back(), "warn: Open a project first.");
  auto p = h.make_project("game");
  app.open_project(p);
  app.on_open_in_editor_click();
  EXPECT_EQ(h.log().back(), "warn: No supported code editor detected.");
  EXPECT_TRUE(h.launcher.started.empty());

  // A managed Node.js leads the tool's PATH.
  auto node = kivo::test::write_managed_node(h.home.path(), "v22.1.0", "v22.1.0");
  app.on_tools_detected({tool("vscode"), tool("wez", ToolLaunchKind::wez_term_start)});
  app.selected_tool_id = "wez";
  app.on_open_in_editor_click();
  ASSERT_EQ(h.launcher.started.size(), 1u);
  // Refers into the launcher's list, so it is read only before the next launch adds to that list.
  const auto& cmd = h.launcher.started[0];
  EXPECT_EQ(cmd.program, "/opt/wez");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"start", "--cwd", p.string()}));
  EXPECT_EQ(cmd.cwd, p);
  EXPECT_EQ(cmd.path_value(), node.parent_path().string() + ":" + h.bin.string());
  EXPECT_EQ(h.log().back(), "info: Opened " + p.string() + " in Label wez.");

  // Sets up two conditions at once: a selected id that no tool has, and a launcher that reports an
  // error. The message therefore names the first tool and ends with the launcher's error text.
  app.selected_tool_id = "gone";
  h.launcher.result = std::unexpected(Error("Permission denied"));
  app.on_open_in_editor_click();
  EXPECT_EQ(h.launcher.started.back().program, "/opt/vscode") << "an unknown choice takes the first tool";
  EXPECT_EQ(h.log().back(), "error: Failed to launch Label vscode (/opt/vscode): Permission denied");
}

TEST(ToolsInApp, RealLaunchStartsInProjectWithNullStreams) {
  // The system launcher starts the program for real: it records where it ran.
  AppHarness h;
  auto& app = h.start();
  auto p = h.make_project("game");
  app.open_project(p);
  auto out = h.root.path() / "ran.txt";
  // The script writes its working directory as the first line and its first argument as the
  // second.
  auto script = kivo::test::write_script(h.bin / "fake-editor", "pwd > '" + out.string() + "'; echo \"$1\" >> '" +
                                                                    out.string() + "'");
  auto real = make_system_launcher();
  auto cmd = tool_launch_command(DetectedTool{script.string(), "x", "X", ToolCategory::editor, ToolLaunchKind::cli}, p);
  ASSERT_TRUE(real->start(cmd));
  // Waits for a second newline, since the file may be read when just one line is there. If there
  // is no newline yet, npos + 1 wraps to 0 and the outer search also finds nothing, so the wait
  // goes on.
  ASSERT_TRUE(h.drain_until([&] { return h.root.read(out).find('\n', h.root.read(out).find('\n') + 1) != std::string::npos; }));
  // Both lines name the project: once as the working directory, once as the argument.
  EXPECT_EQ(h.root.read(out), p.string() + "\n" + p.string() + "\n");
}

}  // namespace
}  // namespace kivo::gui
