#include "service/util/fs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "service/util/text.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::TempDir;

std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A FIFO, socket or link to a FIFO where a file is read never holds the reader
// up, and the refusal names the path and what is there.
TEST(ReadFile, RefusesSpecialFilesWithoutWaitingAndNamesThem) {
  TempDir dir;
  test::StuckReaderGuard guard({dir.path()});
  struct Case {
    test::SpecialKind kind;
    const char* is;
  };
  const Case cases[] = {{test::SpecialKind::fifo, "a FIFO"},
                        {test::SpecialKind::socket, "a socket"},
                        {test::SpecialKind::link_to_fifo, "a link to a FIFO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(test::special_kind_name(c.kind));
    const fs::path file = dir.path() / "kivo.json";
    test::make_special_file(file, c.kind);
    const std::string expected = "Cannot read " + file.string() + ": it is " + c.is + ", not a regular file.";
    auto text = read_file_utf8(file);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().full(), expected);
    auto opened = open_regular_file(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full(), expected);
  }
  EXPECT_FALSE(guard.stuck());

  dir.write("folder/inside", "x");
  EXPECT_EQ(read_file(dir.path() / "folder").error().full(),
            "Cannot read " + (dir.path() / "folder").string() + ": it is a folder, not a regular file.");
  auto missing = read_file(dir.path() / "gone.json");
  EXPECT_EQ(missing.error().full(), "Failed to read " + (dir.path() / "gone.json").string() + ": No such file or directory");
  EXPECT_TRUE(missing.error().is(ErrorKind::not_found));
  auto bad = dir.write("bad.json", "\xff");
  EXPECT_EQ(read_file_utf8(bad).error().full(), "Failed to read " + bad.string() + ": stream did not contain valid UTF-8");
  // A regular file behind a link reads as usual, and its descriptor waits again like any other.
  dir.write("real.json", "{}");
  fs::create_symlink("real.json", dir.path() / "linked.json");
  EXPECT_EQ(read_file(dir.path() / "linked.json").value(), "{}");
  auto fd = open_regular_file(dir.path() / "linked.json");
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(WriteFileAtomic, ReplacesContentKeepsModeAndLeavesNoTemporary) {
  TempDir dir;
  auto file = dir.write("index.json", "old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_file_atomic(file, "new"));
  EXPECT_EQ(dir.read("index.json"), "new");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(WriteFileAtomic, WritesThroughSymbolicLink) {
  TempDir dir;
  dir.write("real/kivo.json", "old");
  fs::create_symlink("real/kivo.json", dir.path() / "kivo.json");
  ASSERT_TRUE(write_file_atomic(dir.path() / "kivo.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "kivo.json"));
  EXPECT_EQ(dir.read("real/kivo.json"), "new");
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTemporary) {
  TempDir dir;
  dir.write("meta.json/inside", "keep");  // a folder where the file should go
  EXPECT_FALSE(write_file_atomic(dir.path() / "meta.json", "new"));
  EXPECT_EQ(dir.read("meta.json/inside"), "keep");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

// Every failure names the file as the caller gave it, and leaves no temporary.
TEST(WriteFileAtomic, ErrorsNameTheTarget) {
  TempDir dir;
  dir.write("meta.json/inside", "keep");
  struct Case {
    fs::path target;
    const char* cause;
  };
  const Case cases[] = {
      {dir.path() / "meta.json", "Is a directory"},
      {dir.path() / "missing/index.json", "No such file or directory"},
      {dir.path() / (std::string(256, 'n') + ".json"), "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    auto st = write_file_atomic(c.target, "new");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), "Failed to write " + c.target.string() + ": " + c.cause);
  }
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"meta.json"}));
  // The longest name a folder takes still gets its temporary beside it.
  const std::string longest(255, 'l');
  ASSERT_TRUE(write_file_atomic(dir.path() / longest, "ok"));
  EXPECT_EQ(dir.read(longest), "ok");
}

// Another process may look at the folder at any moment (or this one may be
// killed): it must find either the old tree or the new one, never nothing.
TEST(ReplaceByRename, TheTargetIsNeverMissingAndNothingStaysBeside) {
  TempDir dir;
  const fs::path target = dir.path() / "linux-amd64";
  dir.write("linux-amd64/kivo", "0");
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::thread watcher([&] {
    const std::string probe = (target / "kivo").string();
    while (!stop.load()) {
      if (::access(probe.c_str(), F_OK) != 0) ++missing;
    }
  });
  for (int i = 1; i <= 300; ++i) {
    fs::path fresh = dir.path() / (".linux-amd64.extract-" + std::to_string(i));
    dir.write(fresh / "kivo", std::to_string(i));
    auto st = replace_by_rename(fresh, target);
    ASSERT_TRUE(st) << st.error().full();
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(dir.read("linux-amd64/kivo"), "300");
  EXPECT_EQ(entry_count(dir.path()), 1u);

  // A swap that cannot happen leaves the old tree.
  EXPECT_FALSE(replace_by_rename(dir.path() / ".gone", target));
  EXPECT_EQ(dir.read("linux-amd64/kivo"), "300");
  // Without an old tree the new one is simply moved in.
  dir.write(".fresh/index.html", "web");
  ASSERT_TRUE(replace_by_rename(dir.path() / ".fresh", dir.path() / "web-universal"));
  EXPECT_EQ(dir.read("web-universal/index.html"), "web");
  EXPECT_EQ(entry_count(dir.path()), 2u);
}

TEST(RecreateEmptyDir, ReplacesWhatIsThereButNeverFollowsALink) {
  TempDir dir;
  dir.write("kept/file", "outside");
  dir.write("stale/old/file", "left over");
  ASSERT_TRUE(recreate_empty_dir(dir.path() / "stale"));
  EXPECT_EQ(entry_count(dir.path() / "stale"), 0u);
  // A link is removed itself; the folder it leads to keeps its contents.
  fs::create_directory_symlink(dir.path() / "kept", dir.path() / "link");
  ASSERT_TRUE(recreate_empty_dir(dir.path() / "link"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(entry_count(dir.path() / "link"), 0u);
  EXPECT_EQ(dir.read("kept/file"), "outside");
  // Missing parents are made; a plain file in the way is replaced.
  ASSERT_TRUE(recreate_empty_dir(dir.path() / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  dir.write("plain", "x");
  ASSERT_TRUE(recreate_empty_dir(dir.path() / "plain"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "plain"));
}

TEST(PathSegment, RefusesSeparatorsAndDots) {
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/abs"}) {
    SCOPED_TRACE(bad);
    auto st = check_path_segment(bad, "engine version");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().plain(), std::string("Invalid engine version: \"") + bad + "\"");
  }
  EXPECT_TRUE(check_path_segment("v20.11.1", "Node.js version"));
  EXPECT_TRUE(check_path_segment("1.0.0-beta..2", "engine version"));
}

TEST(Text, TrimUnicodeAndUtf8Check) {
  EXPECT_EQ(trim_unicode("\u3000 name\u00a0\t"), "name");
  EXPECT_EQ(trim_unicode("\u2003"), "");
  EXPECT_EQ(trim_unicode("名字"), "名字");
  EXPECT_TRUE(is_valid_utf8("名字"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(new_uuid().size(), 36u);
  EXPECT_EQ(new_uuid()[14], '4');
}

}  // namespace
}  // namespace kivo
