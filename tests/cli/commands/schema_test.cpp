// schema and ui-schema through the built binary, over a project with the real
// jiti and zod from the test package cache and the machine's node.

#include <gtest/gtest.h>

#include "service/util/process.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the two schema commands against a small project and checks the exit code, the exact
// standard error and the file written. The fixture gives each test its own project holding both
// TypeScript sources and the linked npm packages, and devtool() starts the binary from a chosen
// directory. Tests then change one thing, such as the working directory, the input, the output or
// the export, before running it.
constexpr std::string_view k_commands_ts = R"ts(import { z } from "zod";
export const ScenarioCommandSchema = z.object({ say: z.string() });
)ts";
// The default "light" is what the --output test later looks for in the generated schema.
constexpr std::string_view k_ui_ts = R"ts(import { z } from "zod";
export const GameUiSchema = z.object({ theme: z.enum(["light", "dark"]).default("light") });
)ts";

class SchemaCommand : public ::testing::Test {
 protected:
  TempDir home, project_dir;
  fs::path root;

  void SetUp() override {
    // Expected messages are built from root and compared whole, so it is resolved first: a symlink
    // in the temporary path would otherwise make equal locations differ as text.
    root = fs::canonical(project_dir.path());
    project_dir.write("index.json", "{}");
    project_dir.write("src/commands/commands.ts", k_commands_ts);
    project_dir.write("src/data/ui.ts", k_ui_ts);
    // Holds the reason when the packages can't be linked; the fatal assertion in SetUp then keeps
    // the test body from running.
    auto missing = test::link_test_npm_packages(root);
    ASSERT_FALSE(missing) << *missing;
  }
  // Returns a value, so it can't use a fatal assertion: a failed start is recorded as a failure
  // and an empty result goes back to the test.
  process::CapturedOutput devtool(const fs::path& cwd, std::vector<std::string> args) {
    process::Command cmd(KIVO_DEVTOOL_BIN, std::move(args));
    cmd.cwd = cwd;
    cmd.set_env("HOME", home.path().string());
    auto out = process::run_captured(cmd);
    EXPECT_TRUE(out) << out.error().full();
    return out ? *out : process::CapturedOutput{};
  }
};

TEST_F(SchemaCommand, WritesAtTheProjectRootFromASubdirectory) {
  fs::create_directories(root / "src" / "deep");
  auto out = devtool(root / "src" / "deep", {"schema"});
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "info: Generating commands.schema.json...\nsuccess: JSON Schema written to " +
                         (root / "commands.schema.json").string() + "\n");
  std::string schema = project_dir.read("commands.schema.json");
  EXPECT_NE(schema.find("\"say\""), std::string::npos);
  EXPECT_TRUE(schema.ends_with("}\n"));
  EXPECT_FALSE(fs::exists(root / "src" / "deep" / "commands.schema.json"));
}

TEST_F(SchemaCommand, UiSchemaToAnotherOutputKeepsTheDefaultSpinnerText) {
  fs::create_directories(root / "build");
  auto out = devtool(root, {"ui-schema", "--output", "build/ui.json"});
  EXPECT_EQ(out.status.code, 0);
  // The progress line still names ui.schema.json although the file goes to build/ui.json; only the
  // success line follows --output.
  EXPECT_EQ(out.err, "info: Generating ui.schema.json...\nsuccess: JSON Schema written to " +
                         (root / "build" / "ui.json").string() + "\n");
  EXPECT_NE(project_dir.read("build/ui.json").find("\"default\": \"light\""), std::string::npos);
}

TEST_F(SchemaCommand, AbsoluteInputOutsideTheProject) {
  TempDir elsewhere;
  // Anything with a toJSONSchema method will do; this one shows the options it got.
  auto source = elsewhere.write("defs.ts",
                                "export const GameUiSchema = { toJSONSchema: (options: object) => ({ options }) };\n");
  auto out = devtool(root, {"ui-schema", "--input", source.string()});
  EXPECT_EQ(out.status.code, 0) << out.err;
  // The stub returns its options, so the file shows that the command passes io as "input" and
  // indents by two spaces. It lands in the project even though the source lies outside.
  EXPECT_EQ(project_dir.read("ui.schema.json"), "{\n  \"options\": {\n    \"io\": \"input\"\n  }\n}\n");
}

TEST_F(SchemaCommand, MissingExportReportsTheExitCode) {
  // Replaces the source written by SetUp, leaving a module that loads but lacks the expected
  // export.
  project_dir.write("src/data/ui.ts", "export const Other = 1;\n");
  auto out = devtool(root, {"ui-schema"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.err,
            "info: Generating ui.schema.json...\n"
            "Export \"GameUiSchema\" not found or does not have a toJSONSchema() method.\n"
            "Make sure the file exports a Zod schema named \"GameUiSchema\".\n"
            "error: Schema generation failed with exit code 1\n");
  EXPECT_FALSE(fs::exists(root / "ui.schema.json"));
}

TEST_F(SchemaCommand, OutsideAProjectNothingIsDrawn) {
  TempDir outside;
  for (const char* command : {"schema", "ui-schema"}) {
    SCOPED_TRACE(command);
    auto out = devtool(outside.path(), {command});
    EXPECT_EQ(out.status.code, 1);
    // Comparing the whole text also proves that no "Generating" line was printed before the
    // refusal.
    EXPECT_EQ(out.err,
              "error: Could not locate a Kivo project (no index.json found).\n"
              "Make sure you are running this command inside a Kivo project directory.\n");
  }
}

}  // namespace
}  // namespace kivo
