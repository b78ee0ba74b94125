/*
 * Exercises project creation, dependency install, managed Node.js install and removal, and schema
 * generation by calling the app's handlers on a fixture with a fake service. A creation or Node.js
 * install stays pending until the test waits for its call, takes it from the fake and sends a
 * reply; dependency and schema calls finish without an answer. Tests then wait for the active task
 * id to clear before reading results. Where the exact output matters, the log size is marked
 * before the click and only the lines after that mark are compared.
 */
#include <gtest/gtest.h>

#include "app/actions/actions_fixture.hpp"
#include "service/settings.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;

using test::ActionsFixture;
using Lines = std::vector<std::string>;

TEST(ToolchainActions, CreationChecksKeepTheDialogOpen) {
  struct Case {
    std::string name;
    std::string parent;  // "@" is the fixture's root
    // The complete output expected from the click, level word included; a second line would fail
    // the row as well.
    std::string line;
  };
  ActionsFixture probe;
  const std::string root = probe.h.root.path().string();
  // A plain file is enough to occupy the name: the last row expects the already-exists error
  // although nothing there is a directory.
  probe.h.root.write("taken-file", "x");
  // Row order shows which check wins. The first row leaves both fields empty and expects the name
  // warning, so the name is judged before the parent. Blanks alone count as empty in either field,
  // giving a warning, while a name with bad characters gives an error.
  const Case cases[] = {
      {"", "", "warn: Please enter a project name."},
      {"  ", "@", "warn: Please enter a project name."},
      {"-game", "@", "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots."},
      {"Game", "@", "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots."},
      {"my game", "@", "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots."},
      {"game", " ", "warn: Please choose a parent directory."},
      {"taken-file", "@", "error: Directory \"" + root + "/taken-file\" already exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.parent);
    // One fixture serves all rows, so the dialog and both inputs are set again each time and
    // nothing carries over from the row before.
    ActionsFixture& f = probe;
    f.app().open_dialog = DialogKind::new_project;
    f.app().new_project_name_input->set_text_from_string(c.name);
    f.app().new_project_parent_input->set_text_from_string(c.parent == "@" ? root : c.parent);
    auto lines = f.log_size();
    f.app().on_create_project_submit_click();
    EXPECT_EQ(f.log_from(lines), Lines{c.line});
    EXPECT_EQ(f.app().open_dialog, DialogKind::new_project);
    // Compared with the untrimmed text: the row with two spaces must still show two spaces, so a
    // refusal never rewrites what the user typed.
    EXPECT_EQ(f.app().new_project_name_input->content(), c.name);
    EXPECT_FALSE(f.app().active_task_id());
  }
}

// The typed name has blanks at both ends, starts with a digit and holds a dot and an underscore.
// It is accepted, and label, service call and folder all use the trimmed form; the parent is
// trimmed too.
TEST(ToolchainActions, CreationOpensTheProjectAndKeepsTheInstalledNode) {
  ActionsFixture f;
  const fs::path parent = f.h.root.path() / "work";
  f.app().open_dialog = DialogKind::new_project;
  f.app().new_project_name_input->set_text_from_string("  9lives.v2_x ");
  f.app().new_project_parent_input->set_text_from_string(" " + parent.string() + " ");
  f.app().on_create_project_submit_click();
  // The dialog closes and the name input empties at the click, before the service has answered.
  EXPECT_EQ(f.app().open_dialog, DialogKind::none);
  EXPECT_EQ(f.app().new_project_name_input->content(), "");
  EXPECT_EQ(f.app().active_task_label, "Creating project 9lives.v2_x...");
  // The call reaches the fake some time after the click, so the recorded arguments may be read
  // only once the count is 1.
  f.until([&] { return f.fake->creations.count() == 1; });
  ASSERT_EQ(f.fake->created.size(), 1u);
  EXPECT_EQ(f.fake->created[0].first, "9lives.v2_x");
  EXPECT_EQ(f.fake->created[0].second, parent / "9lives.v2_x");
  // The index file has to exist before the reply is sent, because the reply leads to opening the
  // folder and opening looks for index.json.
  f.h.root.write("work/9lives.v2_x/index.json", "{}");
  // A successful creation may carry the version of a Node.js it installed; here it does, and the
  // version must land both in the live settings and in the saved ones.
  f.fake->creations.take().reply.send(std::optional<std::string>("v22.11.0"));
  f.until([&] { return f.app().project_dir() != nullptr; });
  EXPECT_EQ(*f.app().project_dir(), parent / "9lives.v2_x");
  EXPECT_EQ(f.app().settings.managed_node_version, "v22.11.0");
  EXPECT_EQ(load_global_config().managed_node_version, "v22.11.0");
  EXPECT_FALSE(f.app().active_task_id());
}

TEST(ToolchainActions, FailedCreationOpensNothing) {
  ActionsFixture f;
  f.app().new_project_name_input->set_text_from_string("game");
  f.app().new_project_parent_input->set_text_from_string(f.h.root.path().string());
  f.app().on_create_project_submit_click();
  f.until([&] { return f.fake->creations.count() == 1; });
  // The service's error text becomes the log line unchanged, with only the level put in front.
  f.fake->creations.take().reply.send(fail("Operation cancelled."));
  f.until([&] { return !f.app().active_task_id(); });
  EXPECT_EQ(f.h.log().back(), "error: Operation cancelled.");
  EXPECT_EQ(f.app().project_dir(), nullptr);
}

// Three clicks share one fixture: refused without a project, then successful, then failing.
TEST(ToolchainActions, DependencyInstall) {
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().on_install_dependencies_click();
  EXPECT_EQ(f.log_from(lines), Lines{"warn: Open a project first."});
  auto dir = f.open_project();
  f.app().on_install_dependencies_click();
  EXPECT_EQ(f.app().active_task_label, "Installing project dependencies...");
  f.until([&] { return !f.app().active_task_id(); });
  EXPECT_EQ(f.h.log().back(), "success: Project dependencies installed.");
  // Exactly one command, so the click refused for lack of a project never reached the service.
  ASSERT_EQ(f.fake->commands.size(), 1u);
  EXPECT_EQ(f.fake->commands[0], std::make_tuple(dir.string(), std::vector<std::string>{"install"},
                                                 std::string("Dependency install")));
  // Set after the first run has ended, so that only the next click meets the failure.
  f.fake->command_result = fail("npm exited with code 1");
  f.app().on_install_dependencies_click();
  f.until([&] { return !f.app().active_task_id(); });
  EXPECT_EQ(f.h.log().back(), "error: npm exited with code 1");
}

TEST(ToolchainActions, ManagedNodeInstallSavesItsVersion) {
  ActionsFixture f;
  f.app().on_install_managed_node_click();
  EXPECT_EQ(f.app().active_task_label, "Installing managed Node.js LTS...");
  f.until([&] { return f.fake->node_installs.count() == 1; });
  // Marked once the install is under way but before the reply, so the comparison at the end covers
  // whatever the completion itself could add.
  auto lines = f.log_size();
  f.fake->node_installs.take().reply.send(std::string("v22.11.0"));
  f.until([&] { return !f.app().active_task_id(); });
  EXPECT_EQ(f.app().settings.managed_node_version, "v22.11.0");
  EXPECT_EQ(load_global_config().managed_node_version, "v22.11.0");
  EXPECT_EQ(f.log_size(), lines);  // the service's own lines are the report
}

// Removal does its work within the click, hence no waiting here. A folder that is already gone
// still counts as success and still clears the version, in memory and on disk.
TEST(ToolchainActions, UninstallWithAndWithoutTheFolder) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    ActionsFixture f;
    const fs::path node = f.h.home.path() / ".kivo" / "node";
    if (present) f.h.home.write(".kivo/node/v22.11.0/bin/node", "#!");
    f.fake->node_root = node;
    f.app().settings.managed_node_version = "v22.11.0";
    auto lines = f.log_size();
    f.app().on_uninstall_managed_node_click();
    EXPECT_EQ(f.log_from(lines), Lines{"success: Uninstalled managed Node.js LTS."});
    EXPECT_FALSE(fs::exists(node));
    EXPECT_FALSE(f.app().settings.managed_node_version);
    EXPECT_FALSE(load_global_config().managed_node_version);
  }
  // This fixture leaves the fake's node_root unset, which is what produces the home directory
  // error.
  ActionsFixture f;
  auto lines = f.log_size();
  f.app().on_uninstall_managed_node_click();
  EXPECT_EQ(f.log_from(lines), Lines{"error: Cannot determine user home directory"});
}

TEST(ToolchainActions, UninstallIsRefusedWhileAnInstallOrCreationRuns) {
  ActionsFixture f;
  // The write returns the path of the file, and three parent steps take off node, bin and
  // v22.11.0, leaving .kivo/node, the folder that removal deletes whole.
  const fs::path node = f.h.home.write(".kivo/node/v22.11.0/bin/node", "#!").parent_path().parent_path().parent_path();
  f.fake->node_root = node;
  // The fake holds this install open until the test replies, so the next click is certain to fall
  // while it runs.
  f.app().on_install_managed_node_click();
  auto lines = f.log_size();
  f.app().on_uninstall_managed_node_click();
  EXPECT_EQ(f.log_from(lines),
            Lines{"warn: Node.js cannot be uninstalled while a Node.js installation or project creation is running."});
  EXPECT_TRUE(fs::exists(node));
  f.until([&] { return f.fake->node_installs.count() == 1; });
  // Even a failed install lifts the refusal: what counts is that the task has ended, not how.
  f.fake->node_installs.take().reply.send(fail("Operation cancelled."));
  f.until([&] { return !f.app().active_task_id(); });
  f.app().on_uninstall_managed_node_click();
  EXPECT_FALSE(fs::exists(node));

  // Another active task does not hold the removal back.
  f.h.home.write(".kivo/node/v22.11.0/bin/node", "#!");
  f.open_project();
  // There is no wait between the two clicks, so the removal happens while the pack task is still
  // the active one.
  f.app().on_start_pack_click();
  f.app().on_uninstall_managed_node_click();
  EXPECT_FALSE(fs::exists(node));
  f.until([&] { return !f.app().active_task_id(); });
}

TEST(ToolchainActions, SchemaKinds) {
  struct Case {
    // Source and output are relative to the project folder; the output name also appears in the
    // task label.
    SchemaFile file;
    const char* source;
    const char* output;
    const char* export_name;
  };
  for (auto c : {Case{SchemaFile::commands, "src/commands/commands.ts", "commands.schema.json", "ScenarioCommandSchema"},
                 Case{SchemaFile::ui, "src/data/ui.ts", "ui.schema.json", "GameUiSchema"}}) {
    SCOPED_TRACE(c.output);
    ActionsFixture f;
    auto lines = f.log_size();
    // Called directly for the refusal, then through the click handler of the same kind, which ties
    // each button to its own schema.
    f.app().generate_schema(c.file);
    EXPECT_EQ(f.log_from(lines), Lines{"warn: Open a project first."});
    auto dir = f.open_project();
    if (c.file == SchemaFile::commands) f.app().on_generate_command_schema_click(); else f.app().on_generate_ui_schema_click();
    EXPECT_EQ(f.app().active_task_label, std::string("Generating ") + c.output + "...");
    f.until([&] { return !f.app().active_task_id(); });
    EXPECT_EQ(f.h.log().back(), "success: JSON Schema written to " + (dir / c.output).string());
    ASSERT_EQ(f.fake->schemas.size(), 1u);
    // The order is project folder, source file, output file, export name, with the paths absolute
    // under the project.
    EXPECT_EQ(f.fake->schemas[0], (std::array<std::string, 4>{dir.string(), (dir / c.source).string(),
                                                             (dir / c.output).string(), c.export_name}));
  }
}

}  // namespace
}  // namespace kivo::gui
