/*
 * Builds small archives in memory, unpacks them into a temporary folder and looks at the resulting
 * contents, modes and links. Most tests go through the fixture's unpack, which stores the archive
 * in one folder and extracts into another, so the archive never shows up among the results. The
 * last test feeds the reader from a bounded stream filled by another thread. Entry order is part
 * of what is checked: later entries replace earlier ones, and links are judged by what they lead
 * to once other entries have been applied.
 */
#include "service/util/archive.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/util/byte_stream.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::ArchiveEntry;
using test::TempDir;
namespace fs = std::filesystem;

class ArchiveExtraction : public ::testing::Test {
 protected:
  Status unpack(const std::vector<ArchiveEntry>& entries, UnsafeEntryPaths unsafe = UnsafeEntryPaths::skip) {
    auto archive = files.write("archive.tar.zst", test::make_tar(entries));
    auto reader = ArchiveReader::open(archive, ArchiveFormat::tar_zst);
    if (!reader) return fail(std::move(reader.error()));
    return reader->extract_all(target.path(), unsafe);
  }
  unsigned mode_of(const std::string& rel) const {
    // lstat looks at the entry itself and does not follow a link. The mask drops the file type and
    // keeps the permission, set-id and sticky bits.
    struct stat st {};
    EXPECT_EQ(::lstat((target.path() / rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }

  TempDir files, target;
};

TEST_F(ArchiveExtraction, LaterEntriesWinAndModesAreExact) {
  // The folder without write permission comes before its own file. Were its mode set at once, an
  // ordinary user could no longer create ro/inside.
  std::vector<ArchiveEntry> entries = {ArchiveEntry::directory("ro", 0555), ArchiveEntry::file("ro/inside", "x")};
  // Enough files for every writing thread, each name given twice with the later one winning.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 200; ++i)
      entries.push_back(ArchiveEntry::file("d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                                           std::to_string(round) + std::string(i * 37, 'a'), round ? 0640 : 0600));
  entries.push_back(ArchiveEntry::file("big", std::string(3u << 20, 'b')));
  entries.push_back(ArchiveEntry::hardlink("big-again", "big"));  // named right after its source
  entries.push_back(ArchiveEntry::file("empty", ""));
  entries.push_back(ArchiveEntry::file("readonly", "r", 0444));
  entries.push_back(ArchiveEntry::file("tool", "t", 0777));
  ASSERT_TRUE(unpack(entries));

  for (int i = 0; i < 200; ++i) {
    std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    EXPECT_EQ(target.read(rel), "1" + std::string(i * 37, 'a')) << rel;
    EXPECT_EQ(mode_of(rel), 0640u) << rel;
  }
  EXPECT_EQ(target.read("big-again").size(), 3u << 20);
  EXPECT_EQ(target.read("empty"), "");
  EXPECT_EQ(mode_of("readonly"), 0444u);
  EXPECT_EQ(mode_of("tool"), 0777u);  // not narrowed by the creation mask
  EXPECT_EQ(mode_of("ro"), 0555u);    // applied after its contents
  EXPECT_EQ(target.read("ro/inside"), "x");
}

TEST_F(ArchiveExtraction, ReplacedLinksAreFollowedAfresh) {
  // The same link name points first to one and then to two. If the first resolution of "current"
  // were remembered, b would land in one.
  ASSERT_TRUE(unpack({ArchiveEntry::directory("one"), ArchiveEntry::directory("two"),
                      ArchiveEntry::symlink("current", "one"), ArchiveEntry::file("current/a", "1"),
                      ArchiveEntry::symlink("current", "two"), ArchiveEntry::file("current/b", "2")}));
  EXPECT_EQ(target.read("one/a"), "1");
  EXPECT_EQ(target.read("two/b"), "2");
  EXPECT_FALSE(fs::exists(target.path() / "one/b"));
  EXPECT_EQ(fs::read_symlink(target.path() / "current"), "two");
}

TEST_F(ArchiveExtraction, RefusalsAndWriteFailuresNameTheEntry) {
  // The last case passes only if links are judged together: "a/.." stays inside while a is a plain
  // folder, but with a -> "." it leads to the target's parent. The error names x although the
  // later link made it escape, and it is an error even under the default skip setting.
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;
  } cases[] = {
      {"file where a folder is", {ArchiveEntry::directory("d"), ArchiveEntry::file("d/x", "1"), ArchiveEntry::file("d", "2")},
       "Could not unpack \"d\": a directory of that name is in the way"},
      // The decoder waits for memory that the failed writer would have freed.
      {"a failed write with more behind it than may wait in memory",
       {ArchiveEntry::directory("d"), ArchiveEntry::file("d/x", "1"), ArchiveEntry::file("d", "2"),
        ArchiveEntry::file("e1", std::string(3u << 20, 'e')), ArchiveEntry::file("e2", std::string(3u << 20, 'e')),
        ArchiveEntry::file("e3", std::string(3u << 20, 'e'))},
       "Could not unpack \"d\": a directory of that name is in the way"},
      {"link where a folder is", {ArchiveEntry::directory("d"), ArchiveEntry::symlink("d", "e")},
       "Could not unpack \"d\": a directory of that name is in the way"},
      {"link made to escape by a later link",
       {ArchiveEntry::symlink("x", "a/.."), ArchiveEntry::symlink("a", "."), ArchiveEntry::file("keep", "k")},
       "Refused to unpack link \"x\" -> \"a/..\": it points outside the target directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty target, since a folder d left by the case before would cause the
    // clash by itself.
    fs::remove_all(target.path());
    fs::create_directory(target.path());
    auto st = unpack(c.entries);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), c.error);
  }
}

TEST_F(ArchiveExtraction, StreamedArchiveUnpacksAsItArrives) {
  std::string bytes = test::make_tar({ArchiveEntry::file("a/b", std::string(1u << 20, 'q')), ArchiveEntry::file("c", "z")});
  ByteStream stream(64 * 1024);
  std::thread producer([&] {
    // Pieces of 1000 bytes fall anywhere in the compressed data, so the reader must cope with
    // input cut at arbitrary points. substr shortens the last piece to what is left.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) stream.write(std::string_view(bytes).substr(at, 1000));
    stream.finish({});
  });
  auto reader = ArchiveReader::open_stream(stream, ArchiveFormat::tar_zst);
  ASSERT_TRUE(reader);
  auto st = reader->extract_all(target.path());
  EXPECT_TRUE(st) << st.error().full();
  EXPECT_TRUE(stream.wait_verdict());
  // The thread reads bytes and stream by reference, so it must end before they go out of scope.
  producer.join();
  EXPECT_EQ(target.read("a/b"), std::string(1u << 20, 'q'));
  EXPECT_EQ(target.read("c"), "z");
  // A zip archive keeps its central directory at the end of the file, and this format is refused
  // for a stream.
  EXPECT_FALSE(ArchiveReader::open_stream(stream, ArchiveFormat::zip));
}

}  // namespace
}  // namespace kivo
