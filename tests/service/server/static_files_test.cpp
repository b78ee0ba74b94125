/*
 * Checks how a request target is turned into a file below an engine root or a project root, how a
 * file name yields a content type, and how the engine folder for a version is found. The lookup
 * cases share a fixture that builds a small tree in a temp folder, with one file beside the two
 * roots that an escaping path would hit. The remaining tests call the functions directly and
 * compare exact results, error texts included.
 */
#include "service/server/static_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class StaticLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = dir.path() / "engine";
    project = dir.path() / "project";
    dir.write("engine/index.html", "engine index");
    // The same name exists in both roots with different text, so the table below can show that the
    // engine root wins.
    dir.write("engine/both.js", "engine both");
    dir.write("project/both.js", "project both");
    dir.write("project/x", "x");
    dir.write("project/assets/a b.png", "png");
    dir.write("project/sub/index.html", "project sub index");
    fs::create_directories(engine / "sub");
    fs::create_directories(project / "empty");
    dir.write("secret", "outside both roots");
  }
  std::optional<fs::path> resolve(std::string_view target) { return resolve_static_file_path(target, engine, project); }

  TempDir dir;
  fs::path engine, project;
};

// Dot segments are folded by name alone: "/a/../x" finds project/x although there is no folder
// "a". A target that climbs above the root is refused, not clamped, so "/../x" finds nothing even
// though project/x exists.
TEST_F(StaticLookup, TargetsFindFilesInsideTheRootsOnly) {
  struct Case {
    const char* target;
    std::optional<const char*> found;  // relative to the temp folder
  } cases[] = {
      {"/", "engine/index.html"},
      {"/both.js", "engine/both.js"},
      {"/x?y=1#z", "project/x"},
      {"/x#z?y", "project/x"},
      {"/assets/a%20b.png", "project/assets/a b.png"},
      {"/a/../x", "project/x"},
      {"/a/%2e%2e/x", "project/x"},
      {"/a/%2E%2E/x", "project/x"},
      {"//x", "project/x"},
      {"/./x", "project/x"},
      {"/sub", "project/sub/index.html"},
      {"/sub/", "project/sub/index.html"},
      {"/../x", std::nullopt},
      {"/a/../../x", std::nullopt},
      {"/../secret", std::nullopt},
      {"/..%2Fsecret", std::nullopt},
      {"/%2E%2E/secret", std::nullopt},
      {"/sub/..%2F..%2Fsecret", std::nullopt},
      {"/%FF", std::nullopt},
      // A decoded NUL would end the name the system sees: no file, whatever follows it.
      {"/x%00.html", std::nullopt},
      {"/x%00", std::nullopt},
      {"/sub%00/index.html", std::nullopt},
      {"/assets/a%20b.png%00.html", std::nullopt},
      {"/empty", std::nullopt},
      {"/missing.js", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = resolve(c.target);
    if (c.found) {
      ASSERT_TRUE(got.has_value());
      // Both sides are made canonical, so the check is about which file was found and not about
      // how its path is spelled.
      EXPECT_EQ(fs::weakly_canonical(*got), fs::weakly_canonical(dir.path() / *c.found));
    } else {
      EXPECT_FALSE(got.has_value()) << got->string();
    }
  }
}

TEST_F(StaticLookup, PercentThatIsNotAnEscapeStaysAsItIs) {
  dir.write("project/%zz.txt", "z");
  dir.write("project/a+b", "plus");
  EXPECT_TRUE(resolve("/%zz.txt").has_value());
  EXPECT_TRUE(resolve("/a+b").has_value());
  // "%20" becomes a space, so this looks for "a b" in the project root, where only "a+b" exists; a
  // plus sign is not read as a space.
  EXPECT_FALSE(resolve("/a%20b").has_value());
}

TEST_F(StaticLookup, LinksAreFollowed) {
  fs::create_symlink(project / "x", project / "link");
  auto got = resolve("/link");
  ASSERT_TRUE(got.has_value());
  // The result keeps the name of the link instead of that of the file it points to.
  EXPECT_EQ(got->filename(), "link");
}

// The key is the last extension in lower case: "app.tar.gz" gives ".gz" and "LOGO.PNG" gives
// ".png". A leading dot as in ".env" starts a name, not an extension. Empty and unlisted keys fall
// back to application/octet-stream.
TEST(ContentTypes, KeysAndTypes) {
  struct Case {
    const char* file;
    const char* key;
    const char* type;
  } cases[] = {
      {"index.html", ".html", "text/html; charset=utf-8"},
      {"LOGO.PNG", ".png", "image/png"},
      {"app.js", ".js", "application/javascript; charset=utf-8"},
      {"m.mjs", ".mjs", "application/javascript; charset=utf-8"},
      {"e.wasm", ".wasm", "application/wasm"},
      {"app.tar.gz", ".gz", "application/octet-stream"},
      {"LICENSE", "", "application/octet-stream"},
      {".env", "", "application/octet-stream"},
      {"page.htm", ".htm", "application/octet-stream"},
      {"f.woff2", ".woff2", "font/woff2"},
      {"d.xml", ".xml", "application/xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(extension_key_of(c.file), c.key);
    EXPECT_EQ(content_type_for_extension(c.key), c.type);
  }
  EXPECT_EQ(file_extension_key(std::nullopt), std::nullopt);
  EXPECT_EQ(file_extension_text(fs::path("\xff")), std::nullopt);
}

// The steps build on one folder and must stay in this order: no folder, an empty folder, then one
// with a single file, which is enough even at zero bytes.
TEST(WebEngineDir, MissingEmptyAndBadVersion) {
  TempDir dir;
  auto missing = find_web_engine_dir(dir.path(), "1.0.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(),
            "Web engine assets not found. Run \"kivo-devtool download\" to download web-universal platform.");
  fs::create_directories(dir.path() / ".kivo/engine/1.0.0/web-universal");
  auto empty = find_web_engine_dir(dir.path(), "1.0.0");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full(), "Web engine directory is empty. Run \"kivo-devtool download\" to re-download.");
  dir.write(".kivo/engine/1.0.0/web-universal/kivo.js", "");
  auto ok = find_web_engine_dir(dir.path(), "1.0.0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, dir.path() / ".kivo/engine/1.0.0/web-universal");
  auto bad = find_web_engine_dir(dir.path(), "1/0");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().full().find("Invalid version \"1/0\""), std::string::npos);
}

}  // namespace
}  // namespace kivo
