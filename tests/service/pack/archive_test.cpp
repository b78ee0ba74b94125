#include "service/pack/archive.hpp"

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

  Result<Lines> run(bool cancelled = false) {
    auto [tx, rx] = event_channel();
    TaskContext ctx(tx);
    if (cancelled) ctx.cancel.cancel();
    auto st = create_pack_archive_task(out, "game.zip", source, ctx.clone());
    if (!st) return fail(std::move(st.error()));
    return test::log_lines(test::drain(rx));
  }
};

TEST_F(PackArchiveTask, StoresTheTreeInWalkOrderAndLogsItsSize) {
  dir.write("tree/sub/file.txt", "hello");
  dir.write("tree/back\\slash", "b");
  fs::create_symlink("sub/file.txt", source / "link");
  auto logs = run();
  ASSERT_TRUE(logs) << logs.error().full();
  const fs::path zip = out / "game.zip";
  EXPECT_EQ(*logs, (Lines{"info: Creating zip archive: " + zip.string(),
                          "success: Archive created: " + zip.string() + " (" +
                              format_archive_size(fs::file_size(zip)) + ")"}));
  auto listing = test::zip_listing(zip);
  // The directory comes right before its contents; the link is stored as the file it names.
  EXPECT_NE(listing.find("sub/ 0o40755 0 1980-01-01 00:00:00 0\nsub/file.txt 0o100644 8 1980-01-01 00:00:00 5\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("link 0o100644 8 1980-01-01 00:00:00 5\n"), std::string::npos) << listing;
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

TEST_F(PackArchiveTask, CancellationAndFailuresLeaveNoPartialArchive) {
  dir.write("tree/a.txt", "a");
  dir.write("out/nested/game.zip", "earlier archive");
  auto cancelled = run(true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().full(), "Operation cancelled.");
  EXPECT_EQ(dir.read("out/nested/game.zip"), "earlier archive");

  // A link to a folder cannot be stored as a file.
  fs::create_directory_symlink(source, source / "loop");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "Cannot add \"loop\" to the archive: it is not a regular file.");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"game.zip"});
  EXPECT_EQ(dir.read("out/nested/game.zip"), "earlier archive");
}

}  // namespace
}  // namespace kivo
