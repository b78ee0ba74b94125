/*
 * Runs two packing steps on small inputs: copying a project's entry bundle into the staging root,
 * and rendering framework metadata as JSON text. The copy cases build a project in a temporary
 * folder, run the step with a context tied to an event channel, then check both the staged file
 * and the log. The metadata cases compare whole strings, which pins key order, indentation and the
 * final newline.
 */
#include "service/pack/steps.hpp"

#include <gtest/gtest.h>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(PackSteps, BundleNameComesFromIndexJsonAndLandsInTheStagingRoot) {
  struct Case {
    const char* index_json;  // nullptr: no index.json
    const char* source;      // under dist/
    const char* staged;      // file name in the staging root
  } cases[] = {
      {nullptr, "index.js", "index.js"},
      {"not json", "index.js", "index.js"},
      {R"({"entryFilename": ""})", "index.js", "index.js"},
      {R"({"entryFilename": 5})", "index.js", "index.js"},
      {R"({"entryFilename": "././js/main.js"})", "js/main.js", "main.js"},
      {R"({"entryFilename": ".\\.\\game.js"})", "game.js", "game.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index_json ? c.index_json : "(none)");
    TempDir project, staging;
    if (c.index_json) project.write("index.json", c.index_json);
    project.write(fs::path("dist") / c.source, "bundle");
    auto [tx, rx] = event_channel();
    TaskContext ctx(tx);
    auto st = copy_entry_bundle(project.path(), staging.path(), ctx);
    ASSERT_TRUE(st) << st.error().full();
    EXPECT_EQ(staging.read(c.staged), "bundle");
    EXPECT_EQ(test::log_lines(test::drain(rx)), std::vector<std::string>{std::string("info: Copying bundle: ") + c.staged});
  }
  TempDir project, staging;
  project.write("index.json", R"({"entryFilename": "app.js"})");
  fs::create_directories(project.path() / "dist/app.js");  // a folder is no bundle
  auto st = copy_entry_bundle(project.path(), staging.path(), TaskContext{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Bundle not found: " + (project.path() / "dist/app.js").string());
}

TEST(PackSteps, MetaJsonLeavesOutAbsentOptionalKeys) {
  FrameworkMeta meta{"fw", "T", "D", "A", std::nullopt, "1.0", std::nullopt};
  EXPECT_EQ(framework_meta_json(meta),
            "{\n  \"name\": \"fw\",\n  \"title\": \"T\",\n  \"description\": \"D\",\n  \"author\": \"A\",\n"
            "  \"version\": \"1.0\"\n}\n");
  meta.email = "a@b";
  // A present false is still written; only an unset value drops the key.
  meta.constructible = false;
  EXPECT_EQ(framework_meta_json(meta),
            "{\n  \"name\": \"fw\",\n  \"title\": \"T\",\n  \"description\": \"D\",\n  \"author\": \"A\",\n"
            "  \"email\": \"a@b\",\n  \"version\": \"1.0\",\n  \"constructible\": false\n}\n");
}

}  // namespace
}  // namespace kivo
