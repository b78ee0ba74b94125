#include "service/node/schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

constexpr std::string_view k_commands_ts = R"ts(import { z } from "zod";

export const ScenarioCommandSchema = z.object({
  name: z.string(),
  wait: z.number().default(1),
});
export const NotASchema: number = 42;
)ts";

Status generate(const fs::path& root, const fs::path& source, const fs::path& output, const std::string& name) {
  Status result;
  test::run_async([&]() -> asio::awaitable<void> {
    result = co_await generate_zod_json_schema(root, source, output, name);
  }(), std::chrono::seconds(60));
  return result;
}

// A project with the real jiti and zod from the test cache and a Zod schema file.
class SchemaGeneration : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  TempDir project;
  fs::path source = project.write("src/commands/commands.ts", k_commands_ts);
  void SetUp() override {
    auto missing = test::link_test_npm_packages(project.path());
    ASSERT_FALSE(missing) << *missing;
  }
};

TEST_F(SchemaGeneration, WritesTheInputSchemaAsIndentedJson) {
  // Relative output lands in the project root, the child's working directory.
  project.write("commands.schema.json", "old");
  auto result = generate(project.path(), source, "commands.schema.json", "ScenarioCommandSchema");
  ASSERT_TRUE(result) << result.error().full();
  std::string text = project.read("commands.schema.json");
  EXPECT_EQ(text,
            "{\n"
            "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"
            "  \"type\": \"object\",\n"
            "  \"properties\": {\n"
            "    \"name\": {\n"
            "      \"type\": \"string\"\n"
            "    },\n"
            "    \"wait\": {\n"
            "      \"default\": 1,\n"
            "      \"type\": \"number\"\n"
            "    }\n"
            "  },\n"
            "  \"required\": [\n"
            "    \"name\"\n"
            "  ]\n"
            "}\n");
}

TEST_F(SchemaGeneration, MissingExportPrintsTwoLinesAndFailsWithItsExitCode) {
  auto out = project.write("ui.schema.json", "keep me");
  struct Case {
    std::string name;
  } cases[] = {{"GameUiSchema"}, {"NotASchema"}, {"a\"; $(touch pwned); `x` \\"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CaptureStderr capture;
    auto result = generate(project.path(), source, out, c.name);
    std::string err = capture.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "Schema generation failed with exit code 1");
    EXPECT_EQ(err, "Export \"" + c.name + "\" not found or does not have a toJSONSchema() method.\n"
                   "Make sure the file exports a Zod schema named \"" + c.name + "\".\n");
    EXPECT_EQ(project.read(out), "keep me");
  }
  EXPECT_FALSE(fs::exists(project.path() / "pwned"));
}

TEST_F(SchemaGeneration, SourceThatDoesNotCompileFails) {
  auto broken = project.write("src/data/ui.ts", "export const GameUiSchema = ;\n");
  test::CaptureStderr capture;
  auto result = generate(project.path(), broken, "ui.schema.json", "GameUiSchema");
  capture.finish();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().full().starts_with("Schema generation failed with exit code "));
  EXPECT_FALSE(fs::exists(project.path() / "ui.schema.json"));
}

TEST(SchemaChecks, RefusedBeforeAnyProcessStarts) {
  TempDir project;
  fs::create_directories(project.path() / "src" / "commands.ts");
  auto dir_source = project.path() / "src" / "commands.ts";
  auto result = generate(project.path(), dir_source, "out.json", "X");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(),
            "Schema source file not found: " + dir_source.string() + "\nMake sure the file exists at the expected path.");

  // The source exists but no jiti is installed anywhere above the project.
  auto source = project.write("src/data/ui.ts", "export const GameUiSchema = 1;\n");
  result = generate(project.path(), source, "out.json", "GameUiSchema");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Could not find \"jiti\" in node_modules under " + project.path().string() +
                                       " or its parent directories.\nPlease install project dependencies first "
                                       "(e.g. yarn / npm install).");

  TempDir home, empty_bin;
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv path("PATH", empty_bin.path().c_str());
  result = generate(project.path(), source, "out.json", "GameUiSchema");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Node.js was not found in PATH or ~/.kivo/node/. Please install Node.js.");
}

TEST(SchemaChecks, JitiIsFoundInTheNearestPackageFolderAbove) {
  TempDir workspace;
  auto project = workspace.path() / "packages" / "game";
  fs::create_directories(project);
  EXPECT_FALSE(find_jiti_package_dir(project));
  workspace.write("node_modules/jiti/package.json", "{}");
  EXPECT_EQ(find_jiti_package_dir(project), workspace.path() / "node_modules" / "jiti");
  // A jiti folder without package.json does not count.
  fs::create_directories(workspace.path() / "packages" / "node_modules" / "jiti");
  EXPECT_EQ(find_jiti_package_dir(project), workspace.path() / "node_modules" / "jiti");
  workspace.write("packages/game/node_modules/jiti/package.json", "{}");
  EXPECT_EQ(find_jiti_package_dir(project), project / "node_modules" / "jiti");
}

TEST_F(SchemaGeneration, JitiFromAWorkspaceRootIsUsed) {
  auto nested = project.path() / "apps" / "game";
  auto nested_source = project.write("apps/game/src/commands/commands.ts", k_commands_ts);
  auto result = generate(nested, nested_source, "commands.schema.json", "ScenarioCommandSchema");
  ASSERT_TRUE(result) << result.error().full();
  auto schema = nlohmann::json::parse(project.read(nested / "commands.schema.json"));
  EXPECT_EQ(schema["type"], "object");
}

}  // namespace
}  // namespace kivo
