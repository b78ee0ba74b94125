/*
 * Checks recursive directory copying on real trees, each built in the test's own temporary
 * directory. Most cases turn on symbolic links: one that leads to something inside the source is
 * replaced by a copy of its target, one that leads outside stays a link, and one that dangles or
 * leads back to its own ancestor fails the copy. The error texts name the entry relative to the
 * source root.
 */
#include "service/copy.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(CopyDirRecursive, MergesFollowsInnerLinksAndKeepsModes) {
  TempDir dir;
  auto src = dir.path() / "src";
  dir.write("src/a.txt", "new");
  dir.write("src/.hidden", "h");
  dir.write("src/sub/tool.sh", "#!/bin/sh\n");
  fs::permissions(src / "sub/tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_directories(src / "empty");
  fs::create_directory_symlink("sub", src / "sub-link");
  fs::create_symlink("a.txt", src / "a-link");
  // The destination exists beforehand with one clashing and one unrelated file, which tells a
  // merge from a replacement of the whole directory.
  dir.write("dst/a.txt", "old");
  dir.write("dst/keep.txt", "keep");

  ASSERT_TRUE(copy_dir_recursive(src, dir.path() / "dst"));
  EXPECT_EQ(dir.read("dst/a.txt"), "new");
  EXPECT_EQ(dir.read("dst/keep.txt"), "keep");
  EXPECT_EQ(dir.read("dst/.hidden"), "h");
  EXPECT_TRUE(fs::is_directory(dir.path() / "dst/empty"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "dst/sub-link"));
  EXPECT_EQ(dir.read("dst/sub-link/tool.sh"), "#!/bin/sh\n");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "dst/a-link"));
  EXPECT_EQ(dir.read("dst/a-link"), "new");
  auto mode = fs::status(dir.path() / "dst/sub/tool.sh").permissions();
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
}

TEST(CopyDirRecursive, EmptySourceGivesEmptyDestination) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  // The parent `deep` does not exist either, so success shows that missing ancestors are created.
  ASSERT_TRUE(copy_dir_recursive(dir.path() / "src", dir.path() / "deep/dst"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "deep/dst"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "deep/dst"));
}

TEST(CopyDirRecursive, DanglingLinkFails) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  fs::create_symlink("missing.txt", dir.path() / "src/broken");
  auto st = copy_dir_recursive(dir.path() / "src", dir.path() / "dst");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::not_found);
  EXPECT_EQ(st.error().full(), "Cannot copy \"broken\": No such file or directory");
}

TEST(CopyDirRecursive, LinkCycleFailsInsteadOfRecursing) {
  TempDir dir;
  dir.write("src/sub/a.txt", "a");
  // `src/sub/up` resolves to `src`, which holds `sub` again, so following it would give
  // sub/up/sub/up without end.
  fs::create_directory_symlink("..", dir.path() / "src/sub/up");
  auto st = copy_dir_recursive(dir.path() / "src", dir.path() / "dst");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Cannot copy \"sub/up\": " +
                                   std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

TEST(CopyDirRecursive, LinkLeavingTheTreeIsKeptAsLink) {
  TempDir dir;
  dir.write("outside/secret.txt", "s");
  dir.write("src/a.txt", "a");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "src/out");
  ASSERT_TRUE(copy_dir_recursive(dir.path() / "src", dir.path() / "dst"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dst/out"));
  // The target is kept as it was written, here an absolute path.
  EXPECT_EQ(fs::read_symlink(dir.path() / "dst/out"), dir.path() / "outside");
}

}  // namespace
}  // namespace kivo
