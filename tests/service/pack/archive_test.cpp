#include "service/pack/archive.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_readers.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Lines = std::vector<std::string>;

TEST(PackArchive, SizeTextsRoundToTheNearestTenthWithTiesToEven) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},           {22, "22 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
               {1280, "1.2 KB"},     {1331, "1.3 KB"},       {1126, "1.1 KB"},        {1433, "1.4 KB"},
               {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {3932160, "3.8 MB"},     {1153434, "1.1 MB"}};
  for (const auto& c : cases) EXPECT_EQ(format_archive_size(c.bytes), c.text) << c.bytes;
}

class PackArchiveTask : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path source = dir.path() / "tree";
  fs::path out = dir.path() / "out/nested";

  Result<Lines> run(bool cancelled = false, SourceFiles source_files = SourceFiles::kept) {
    auto [tx, rx] = event_channel();
    TaskContext ctx(tx);
    if (cancelled) ctx.cancel.cancel();
    auto st = create_pack_archive_task(out, "game.zip", source, ctx.clone(), {}, source_files);
    if (!st) return fail(std::move(st.error()));
    return test::log_lines(test::drain(rx));
  }
};

TEST_F(PackArchiveTask, StoresTheTreeInWalkOrderAndLogsItsSize) {
  dir.write("tree/sub/file.txt", "hello");
  dir.write("tree/back\\slash", "b");
  auto logs = run();
  ASSERT_TRUE(logs) << logs.error().full();
  const fs::path zip = out / "game.zip";
  EXPECT_EQ(*logs, (Lines{"info: Creating zip archive: " + zip.string(),
                          "success: Archive created: " + zip.string() + " (" +
                              format_archive_size(fs::file_size(zip)) + ")"}));
  auto listing = test::zip_listing(zip);
  // The directory comes right before its contents.
  EXPECT_NE(listing.find("sub/ 0o40755 0 1980-01-01 00:00:00 0\nsub/file.txt 0o100644 8 1980-01-01 00:00:00 5\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("back/slash 0o100644 8"), std::string::npos) << listing;
  EXPECT_EQ(test::zip_reader_complaints(zip), "");

  // An archive of the same name is replaced; an empty tree gives the bare 22 bytes.
  fs::remove_all(source);
  fs::create_directories(source);
  logs = run();
  ASSERT_TRUE(logs);
  EXPECT_EQ(fs::file_size(zip), 22u);
  EXPECT_EQ(logs->back(), "success: Archive created: " + zip.string() + " (22 B)");
}

// A staged tree that goes after its archive loses each file once it is stored;
// the archive is the one a kept tree gives, and the folders stay for the caller.
TEST_F(PackArchiveTask, ATreeRemovedWhenReadGivesTheSameArchiveAndKeepsOnlyItsFolders) {
  for (int i = 0; i < 40; ++i) dir.write("tree/set" + std::to_string(i % 3) + "/f" + std::to_string(i), std::string(3000, 'a' + i % 26));
  dir.write("tree/top.txt", "top");
  auto kept = run();
  ASSERT_TRUE(kept) << kept.error().full();
  const std::string kept_bytes = dir.read("out/nested/game.zip");
  auto removed = run(false, SourceFiles::removed_when_read);
  ASSERT_TRUE(removed) << removed.error().full();
  EXPECT_EQ(*removed, *kept);
  EXPECT_EQ(dir.read("out/nested/game.zip"), kept_bytes);
  EXPECT_EQ(test::zip_reader_complaints(out / "game.zip"), "");
  Lines left;
  for (const auto& e : fs::recursive_directory_iterator(source)) left.push_back(e.path().lexically_relative(source).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Lines{"set0", "set1", "set2"}));
}

TEST_F(PackArchiveTask, CancellationAndFailuresLeaveNoPartialArchive) {
  dir.write("tree/a.txt", "a");
  dir.write("out/nested/game.zip", "earlier archive");
  auto cancelled = run(true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().full(), "Operation cancelled.");
  EXPECT_EQ(dir.read("out/nested/game.zip"), "earlier archive");

  // The writer follows no link, to a folder or to a file: staging makes none.
  for (const char* target : {"", "a.txt"}) {
    fs::remove(source / "link");
    fs::create_symlink(source / target, source / "link");
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "Cannot add \"link\" to the archive: it is not a regular file.");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"game.zip"});
    EXPECT_EQ(dir.read("out/nested/game.zip"), "earlier archive");
  }
}

TEST_F(PackArchiveTask, NamesThatCollideOrLeaveThePackageAfterTheirMappingFailThePack) {
  struct Case {
    std::vector<std::string> files;
    // How the message ends: which of two colliding files is refused depends on the listing order.
    std::vector<std::string> endings;
  } cases[] = {
      {{"a/b", "a\\b"}, {"\"a/b\", is already taken by another file of the package."}},
      {{"bad\xff.txt", "bad\xfe.txt"}, {"\"bad\xef\xbf\xbd.txt\", is already taken by another file of the package."}},
      {{"x", "x\\y"},
       {"\"x/y\", lies below \"x\", which is a file of the package.", "\"x\", is already taken by another file of the package."}},
      {{"..\\..\\..\\evil.txt"},
       {"\"../../../evil.txt\", holds a \"..\" component, which would lead outside the package."}},
      {{"\\abs"}, {"\"/abs\", holds an empty or \".\" component."}},
      {{"d\\"}, {"\"d/\", holds an empty or \".\" component."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endings.front());
    fs::remove_all(source);
    fs::create_directories(source);
    for (const auto& f : c.files) dir.write("tree/" + f, "bytes of " + f);
    auto items = pack_archive_items(source);
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(items.back().kind, ZipItem::Kind::failed);
    const std::string message = items.back().error->full();
    EXPECT_TRUE(message.starts_with("Cannot pack " + source.string() + "/")) << message;
    EXPECT_TRUE(std::any_of(c.endings.begin(), c.endings.end(),
                            [&](const std::string& e) { return message.ends_with(": its name in the archive, " + e); }))
        << message;
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), message);
    EXPECT_FALSE(fs::exists(out / "game.zip"));
  }
}

}  // namespace
}  // namespace kivo
