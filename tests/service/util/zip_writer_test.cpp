/*
 * Writes archives from lists of ZipItem into a temporary directory and checks them from outside:
 * by size and bytes, through listing and extraction helpers, or by the error text when an item
 * fails. The thread-count and large-file tests share the varied input of mixed_tree. Its content
 * is the same on each run, which the exact size in an expected listing depends on.
 */
#include "service/util/zip_writer.hpp"

#include <sys/stat.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zip_readers.hpp"

namespace kivo {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Keeps the low eight bits of each draw. The standard fixes the sequence of mt19937, so one seed
  // gives the same bytes on each run.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A tree of many small files, a compressible and an incompressible file larger
// than what an entry may buffer, and an empty file.
std::vector<ZipItem> mixed_tree(const TempDir& dir) {
  std::vector<ZipItem> items{ZipItem::directory("text/")};
  for (int i = 0; i < 300; ++i) {
    std::string name = "text/f" + std::to_string(i) + ".txt";
    std::string body;
    for (int k = 0; k < i; ++k) body += "line " + std::to_string(k * i) + "\n";
    items.push_back(ZipItem::file(name, dir.write(name, body)));
  }
  // The loop stops with the first line that reaches 3,000,000 bytes, which leaves 3,000,039. The
  // large-file test expects that exact size, so a change to the line's text changes it too.
  std::string log;
  while (log.size() < 3'000'000) log += "2026-01-01 12:00:00 engine started scene " + std::to_string(log.size()) + "\n";
  items.push_back(ZipItem::file("big.log", dir.write("big.log", log)));
  items.push_back(ZipItem::file("noise.bin", dir.write("noise.bin", random_bytes(2'500'000, 7))));
  items.push_back(ZipItem::file("empty", dir.write("empty", "")));
  return items;
}

TEST(ZipWriter, EmptyArchiveIsTheBareEndRecord) {
  TempDir dir;
  auto st = write_zip_archive(dir.path() / "a.zip", {});
  ASSERT_TRUE(st) << st.error().full();
  // 22 bytes are the fixed part of the zip end record, without entries or a comment.
  EXPECT_EQ(fs::file_size(dir.path() / "a.zip"), 22u);
  EXPECT_EQ(test::zip_listing(dir.path() / "a.zip"), "");
}

TEST(ZipWriter, SameItemsGiveTheSameBytesWithAnyNumberOfThreads) {
  TempDir dir;
  auto items = mixed_tree(dir);
  std::string first;
  // The second run with 8 threads shows that the result also repeats at the same thread count. It
  // writes out8.zip again, the file that the readers get below.
  for (unsigned threads : {1u, 2u, 8u, 8u}) {
    SCOPED_TRACE(threads);
    ZipWriteOptions options;
    options.threads = threads;
    auto path = dir.path() / ("out" + std::to_string(threads) + ".zip");
    auto st = write_zip_archive(path, items, options);
    ASSERT_TRUE(st) << st.error().full();
    auto bytes = slurp(path);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
  // Independent readers accept the archive and find every byte again.
  auto path = dir.path() / "out8.zip";
  EXPECT_EQ(test::zip_reader_complaints(path), "");
  EXPECT_EQ(test::bsdtar_extract(path, dir.path() / "x"), "");
  for (const char* name : {"big.log", "noise.bin", "text/f299.txt", "empty"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(dir.read(fs::path("x") / name) == dir.read(name));
  }
}

TEST(ZipWriter, StoresTheFixedModesDateAndMethods) {
  TempDir dir;
  auto tool = dir.write("kivo", "#!/bin/sh\n");
  fs::permissions(tool, fs::perms(0750));
  auto data = dir.write("data.txt", "hello hello hello");
  auto path = dir.path() / "a.zip";
  auto st = write_zip_archive(path, {ZipItem::directory("sub/"), ZipItem::file("sub/kivo", tool),
                                     ZipItem::file("data.txt", data), ZipItem::file("名前.txt", data)});
  ASSERT_TRUE(st) << st.error().full();
  // After the name come mode, method, date and size, where method 8 is deflate and 0 is stored.
  // The tool has 0750 on disk but 0755 here, so the archive does not carry the exact permissions
  // of the source.
  EXPECT_EQ(test::zip_listing(path),
            "sub/ 0o40755 0 1980-01-01 00:00:00 0\n"
            "sub/kivo 0o100755 8 1980-01-01 00:00:00 10\n"
            "data.txt 0o100644 8 1980-01-01 00:00:00 17\n"
            "名前.txt 0o100644 8 1980-01-01 00:00:00 17\n");
  auto zipinfo = test::zipinfo_listing(path);
  EXPECT_NE(zipinfo.find("drwxr-xr-x  2.0 unx        0 b- stor 80-Jan-01 00:00 sub/"), std::string::npos) << zipinfo;
  EXPECT_NE(zipinfo.find("-rwxr-xr-x  2.0 unx       10 b- defN 80-Jan-01 00:00 sub/kivo"), std::string::npos) << zipinfo;
  EXPECT_NE(zipinfo.find("-rw-r--r--  2.0 unx       17 b- defN 80-Jan-01 00:00 data.txt"), std::string::npos) << zipinfo;
  EXPECT_EQ(test::zip_reader_complaints(path), "");
}

TEST(ZipWriter, LargeFileFormIsReadByEveryReader) {
  // The real threshold needs a 4 GiB file (see the benchmark); the layout is the same below it.
  TempDir dir;
  auto items = mixed_tree(dir);
  for (unsigned threads : {1u, 4u}) {
    ZipWriteOptions options;
    // Low enough for big.log and noise.bin (2,500,000 bytes) to take the large form, while the
    // small files keep the ordinary one in the same archive.
    options.large_file_threshold = 1'000'000;
    options.threads = threads;
    auto path = dir.path() / ("large" + std::to_string(threads) + ".zip");
    auto st = write_zip_archive(path, items, options);
    ASSERT_TRUE(st) << st.error().full();
    EXPECT_EQ(test::zip_reader_complaints(path), "");
    auto zipinfo = test::zipinfo_listing(path);
    // Version 4.5 and the x for an extra field mark the large form; the empty file below shows 2.0
    // and no extra field.
    EXPECT_NE(zipinfo.find("-rw-r--r--  4.5 unx  3000039 bx defN 80-Jan-01 00:00 big.log"), std::string::npos) << zipinfo;
    EXPECT_NE(zipinfo.find("-rw-r--r--  2.0 unx        0 b- defN 80-Jan-01 00:00 empty"), std::string::npos) << zipinfo;
    auto out = dir.path() / ("x" + std::to_string(threads));
    EXPECT_EQ(test::bsdtar_extract(path, out), "");
    EXPECT_TRUE(dir.read(out / "big.log") == dir.read("big.log"));
    EXPECT_TRUE(dir.read(out / "noise.bin") == dir.read("noise.bin"));
  }
}

TEST(ZipWriter, StopsAtTheFirstFailingItemInOrder) {
  TempDir dir;
  auto good = dir.write("good", "x");
  // Opening a fifo for reading normally blocks until a writer comes, so the writer has to refuse
  // it without waiting on it.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(good, dir.path() / "link");
  struct Case {
    std::vector<ZipItem> items;
    std::string message;
  } cases[] = {
      {{ZipItem::file("good", good), ZipItem::file("missing", dir.path() / "missing"), ZipItem::failure(Error("late"))},
       "Failed to read " + (dir.path() / "missing").string() + ": No such file or directory"},
      // A link is never followed by the writer, whatever it names.
      {{ZipItem::file("link", dir.path() / "link")}, "Cannot add \"link\" to the archive: it is not a regular file."},
      {{ZipItem::file("good", good), ZipItem::failure(Error("walk failed")), ZipItem::file("m", dir.path() / "m")},
       "walk failed"},
      {{ZipItem::file("fifo", dir.path() / "fifo")}, "Cannot add \"fifo\" to the archive: it is not a regular file."},
      {{ZipItem::file("dir", dir.path())}, "Cannot add \"dir\" to the archive: it is not a regular file."},
  };
  // The place in the list decides which error is reported. In the first case the missing file
  // comes before the item that already carries "late", so the read error wins; in the third the
  // order is reversed and "walk failed" wins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto st = write_zip_archive(dir.path() / "a.zip", c.items);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), c.message);
  }

  int calls = 0;
  ZipWriteOptions options;
  options.before_item = [&]() -> Status {
    // The second call fails, so the hook is not called for the third item and the count stays at
    // 2. Its error must come back with the text unchanged.
    if (++calls == 2) return fail("Operation cancelled.");
    return {};
  };
  auto st = write_zip_archive(dir.path() / "b.zip", {ZipItem::file("a", good), ZipItem::file("b", good),
                                                     ZipItem::file("c", good)}, options);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Operation cancelled.");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kivo
