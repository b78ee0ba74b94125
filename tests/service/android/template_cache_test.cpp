/*
 * These tests cover the three layers that bring the Android template into its cache: unpacking a
 * Zip held in memory, staging it and moving its top folder into place, and the full step that
 * downloads, checks the digest and fills the cache. Most archives come from make_zip, whose
 * entries can carry false sizes, checksums, flags and modes. One rule runs through the later
 * tests: the cache folder may appear only after a complete fill, because its existence alone makes
 * the next call use it. Downloads go to a loopback server.
 */
#include "service/android/template_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/android/template_zip.hpp"
#include "service/android/work_tree.hpp"
#include "service/util/fs.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_writer.hpp"
#include "support/fake_tools.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using test::make_zip;
using test::TempDir;
using test::ZipEntry;

// Lists paths relative to root, with a slash after folders, and gives an empty list for a missing
// root. Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(e.path().lexically_relative(root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// lstat does not follow links, so an unpacked symbolic link would show as a link and not as the
// file it points to.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

TEST(AndroidTemplateZip, WritesOddNamesAsPlainFiles) {
  TempDir dir;
  // A Zip stores a link's target as its content, so this entry looks like a link to /etc/passwd.
  // It must end up as an ordinary file holding that text.
  auto link_entry = ZipEntry::file("kivo-android-0.0.1/link", "/etc/passwd");
  // Unix writers keep the file type and permissions in the upper 16 bits of this field, hence the
  // shift.
  link_entry.external_attributes = (0120777u << 16);  // a symbolic link, as Unix zip stores it
  auto exec_entry = ZipEntry::file("kivo-android-0.0.1/gradlew.bat", "@echo off\n");
  exec_entry.external_attributes = (0104777u << 16);  // set-user-id and executable bits
  auto fifo_entry = ZipEntry::file("kivo-android-0.0.1/pipe", "");
  fifo_entry.external_attributes = (010644u << 16);  // a FIFO
  const std::string big(100000, 'x');
  // The FIFO comes first, so skipping it must not end the run. Backslashes, "./" and "//" all have
  // to lead to the same top folder, and app has no entry of its own, so parents are made on
  // demand. Without the UTF-8 flag, a name that is valid UTF-8 is kept as such, while caf\x82 is
  // not valid and is read as code page 437, giving the bytes C3 A9 for the last letter.
  auto bytes = make_zip({
      fifo_entry,
      ZipEntry::dir("kivo-android-0.0.1/"),
      ZipEntry::file("kivo-android-0.0.1\\app\\build.gradle", "android {}\n"),
      ZipEntry::file("kivo-android-0.0.1/./gradlew", "#!/bin/sh\n"),
      ZipEntry::file("./kivo-android-0.0.1//big.bin", big),
      ZipEntry::file("kivo-android-0.0.1/caf\x82.txt", "cp437"),  // 0x82 is "é" in code page 437
      ZipEntry::file("kivo-android-0.0.1/\xE6\x97\xA5.txt", "utf-8"),
      {"kivo-android-0.0.1/\xE6\x9C\x88.txt", "flagged utf-8", true, 0x0800},  // the "name is UTF-8" flag
      ZipEntry::dir("kivo-android-0.0.1\\empty\\"),
      {"kivo-android-0.0.1/stored.txt", "kept as is", false},
      link_entry,
      exec_entry,
      ZipEntry::file("outside.txt", "not part of the template"),
  });
  auto st = extract_android_template_zip(bytes, dir.path());
  ASSERT_TRUE(st) << st.error().full();
  const fs::path top = dir.path() / "kivo-android-0.0.1";
  EXPECT_EQ(dir.read(top / "app/build.gradle"), "android {}\n");
  EXPECT_EQ(dir.read(top / "gradlew"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read(top / "big.bin"), big);
  EXPECT_EQ(dir.read(top / "caf\xC3\xA9.txt"), "cp437");
  EXPECT_EQ(dir.read(top / "\xE6\x97\xA5.txt"), "utf-8");
  EXPECT_EQ(dir.read(top / "\xE6\x9C\x88.txt"), "flagged utf-8");
  EXPECT_EQ(dir.read(top / "stored.txt"), "kept as is");
  EXPECT_TRUE(fs::is_directory(top / "empty"));
  // Plain unpacking keeps files beside the top folder; they are left out only when that folder is
  // moved into the cache.
  EXPECT_EQ(dir.read("outside.txt"), "not part of the template");
  // Stored modes and file types are not applied.
  EXPECT_TRUE(S_ISREG(mode_of(top / "link")));
  EXPECT_EQ(dir.read(top / "link"), "/etc/passwd");
  // The mask can only be read by setting it, so the second call puts the old value back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // This is the mode of any newly created file: with a mask of 022, 0666 becomes 0644. The stored
  // 04777 leaves no trace.
  EXPECT_EQ(mode_of(top / "gradlew.bat") & 07777, 0666u & ~mask);
  // The wrapper is not executable after unpacking either; run_gradle_build gives it mode 0755
  // before starting it.
  EXPECT_EQ(mode_of(top / "gradlew") & 0111, 0u);
  // symlink_status looks at the name itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(top / "pipe")));  // a FIFO is never unpacked
}

// make_zip and the reader could share a mistake about the format. An archive from a second writer,
// with its own stored modes, guards against that.
TEST(AndroidTemplateZip, ReadsAZipFromAnotherWriter) {
  TempDir dir;
  test::write_zip(dir.path() / "t.zip",
                  {test::ArchiveEntry::directory("kivo-android-0.0.1"),
                   test::ArchiveEntry::file("kivo-android-0.0.1/gradlew", "#!/bin/sh\n", 0755),
                   test::ArchiveEntry::file("kivo-android-0.0.1/app/a.txt", std::string(20000, 'a'))});
  auto bytes = dir.read("t.zip");
  fs::create_directories(dir.path() / "out");
  auto st = extract_android_template_zip(bytes, dir.path() / "out");
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_EQ(dir.read("out/kivo-android-0.0.1/app/a.txt"), std::string(20000, 'a'));
  EXPECT_EQ(dir.read("out/kivo-android-0.0.1/gradlew"), "#!/bin/sh\n");
}

// Each archive holds one entry with a single field falsified, so the message can be tied to that
// field and must name the entry.
TEST(AndroidTemplateZip, BrokenEntriesFail) {
  struct Case {
    const char* name;
    ZipEntry entry;
    std::string message;
  };
  auto bad_crc = ZipEntry::file("kivo-android-0.0.1/a.txt", "hello");
  bad_crc.crc = 1234;
  // The false checksum is tried on a stored entry as well, since its data is copied without being
  // decompressed and still has to be checked.
  auto bad_crc_stored = ZipEntry{"kivo-android-0.0.1/s.txt", "hello", false};
  bad_crc_stored.crc = 1234;
  auto too_large = ZipEntry::file("kivo-android-0.0.1/a.txt", "hello world");
  // The entry unpacks to 11 bytes but declares 5. The next one is the reverse, with 2 bytes where
  // 5 are declared.
  too_large.size = 5;
  auto too_small = ZipEntry::file("kivo-android-0.0.1/a.txt", "hi");
  too_small.size = 5;
  auto encrypted = ZipEntry::file("kivo-android-0.0.1/a.txt", "secret");
  // Bit 0 of the flags marks an encrypted entry in the Zip format.
  encrypted.flags = 1;
  const Case cases[] = {
      {"CRC mismatch", bad_crc, "Invalid Zip archive: CRC-32 mismatch in kivo-android-0.0.1/a.txt"},
      {"CRC mismatch stored", bad_crc_stored, "Invalid Zip archive: CRC-32 mismatch in kivo-android-0.0.1/s.txt"},
      {"larger than declared", too_large,
       "Invalid Zip archive: entry kivo-android-0.0.1/a.txt is larger than its declared size"},
      {"smaller than declared", too_small,
       "Invalid Zip archive: entry kivo-android-0.0.1/a.txt is smaller than its declared size"},
      {"encrypted", encrypted, "Invalid Zip archive: entry kivo-android-0.0.1/a.txt is encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto st = extract_android_template_zip(make_zip({c.entry}), dir.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), c.message);
  }
  TempDir dir;
  auto truncated = make_zip({ZipEntry::file("a", std::string(5000, 'z'))});
  // A Zip keeps its directory at the end, closed by a record of 22 bytes. Cutting off 30 bytes
  // removes that record and part of the directory, so the entries cannot be found.
  EXPECT_FALSE(extract_android_template_zip(truncated.substr(0, truncated.size() - 30), dir.path()));
  EXPECT_FALSE(extract_android_template_zip("not a zip at all", dir.path()));
  EXPECT_FALSE(extract_android_template_zip("", dir.path()));
}

TEST(AndroidTemplateExtract, UnsafeEntriesFailWholeAndLeaveNoStaging) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // A name written with backslashes only comes from a DOS-style archiver; the
  // reader shows it with the slashes they stand for.
  const Case cases[] = {{"../evil", "../evil"},
                        {"/abs/file", "/abs/file"},
                        {"kivo-android-0.0.1/../../x", "kivo-android-0.0.1/../../x"},
                        {"kivo-android-0.0.1\\..\\..\\x", "kivo-android-0.0.1/../../x"},
                        {"kivo-android-0.0.1/a\\..\\..\\..\\x", "kivo-android-0.0.1/a\\..\\..\\..\\x"}};
  // The first text is the name as stored, the second the name as the error prints it. In the last
  // case the name mixes both kinds of slash, so its backslashes are shown unchanged, yet its ".."
  // parts still count.
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path staging = dir.path() / "p/.kivo/android-template/.tmp-0.0.1";
    const fs::path cache = dir.path() / "p/.kivo/android-template/0.0.1";
    // A harmless entry comes first, so a refusal must also clear away whatever was unpacked before
    // the bad name was reached.
    auto bytes = make_zip({ZipEntry::file("kivo-android-0.0.1/gradlew", "#!/bin/sh\n"), ZipEntry::file(name, "x")});
    auto st = extract_android_template_task(staging, bytes, cache);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), std::string("Unsafe Android template archive entry: ") + shown);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(cache));
    // Only the parent folders remain, so the next attempt starts without leftovers.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"p/", "p/.kivo/", "p/.kivo/android-template/"}));
  }
}

TEST(AndroidTemplateExtract, MovesTopFolderInAndReplacesStaleStaging) {
  TempDir dir;
  const fs::path staging = dir.path() / ".kivo/android-template/.tmp-0.0.1";
  const fs::path cache = dir.path() / ".kivo/android-template/0.0.1";
  // If old staging were reused, stale.txt would travel into the cache along with the top folder,
  // because it lies inside it.
  dir.write(".kivo/android-template/.tmp-0.0.1/kivo-android-0.0.1/stale.txt", "left by an interrupted run");
  auto bytes = make_zip({ZipEntry::file("kivo-android-0.0.1/gradlew", "#!/bin/sh\n"),
                         ZipEntry::file("kivo-android-0.0.1/app/src/main/res/values/strings.xml", "<resources/>"),
                         ZipEntry::file("README.md", "outside the top folder")});
  auto st = extract_android_template_task(staging, bytes, cache);
  ASSERT_TRUE(st) << st.error().full();
  // The top folder itself becomes the cache: kivo-android-0.0.1/gradlew turns into 0.0.1/gradlew,
  // and README.md, which lay beside it, is not carried over.
  EXPECT_EQ(tree(cache),
            (std::vector<std::string>{"app/", "app/src/", "app/src/main/", "app/src/main/res/",
                                      "app/src/main/res/values/", "app/src/main/res/values/strings.xml", "gradlew"}));
  EXPECT_FALSE(fs::exists(staging));
}

TEST(AndroidTemplateExtract, ArchiveWithoutTopFolderLeavesNoCache) {
  TempDir dir;
  const fs::path staging = dir.path() / ".kivo/android-template/.tmp-0.0.1";
  const fs::path cache = dir.path() / ".kivo/android-template/0.0.1";
  // The entry name is harmless, but the top folder has to be called kivo-android-0.0.1. With
  // another name there is nothing to move, and the staging folder must still be removed.
  auto st = extract_android_template_task(staging, make_zip({ZipEntry::file("kivo-android-main/gradlew", "x")}), cache);
  ASSERT_FALSE(st);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(fs::exists(staging));
}

// Joins a project folder, a local server and an event channel, so ensure_android_template runs in
// full. The channel is declared before ctx because ctx is built from its sender.
struct EnsureFixture {
  TempDir dir;
  test::LoopbackHttpServer server;
  test::ScopedNoProxy no_proxy;
  std::pair<EventSender, EventReceiver> channel = event_channel();
  TaskContext ctx{channel.first};

  // The digest is passed in and not computed here, so a test can serve sound bytes with a wrong
  // digest. Serving again under the same path replaces the bytes.
  AndroidTemplateSource serve(const std::string& bytes, const std::string& digest) {
    server.serve_bytes("/v0.0.1.zip", bytes);
    return {server.url("/v0.0.1.zip"), digest};
  }
  Result<fs::path> ensure(AndroidTemplateSource source) {
    // Stays in place as a visible failure if the coroutine ends without assigning a result.
    Result<fs::path> out = fail("not run");
    test::run_async(
        [&]() -> asio::awaitable<void> { out = co_await ensure_android_template(dir.path(), ctx.clone(), source); }());
    return out;
  }
  std::vector<std::string> logs() {
    auto events = test::drain(channel.second);
    return test::log_lines(events);
  }
};

TEST(EnsureAndroidTemplate, DownloadsVerifiesAndCaches) {
  EnsureFixture f;
  // A temporary folder of the test's own: other programs write into the shared one meanwhile.
  TempDir tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  auto bytes = make_zip({ZipEntry::file("kivo-android-0.0.1/gradlew", "#!/bin/sh\n")});
  auto cache = f.ensure(f.serve(bytes, test::sha256_hex(bytes)));
  ASSERT_TRUE(cache) << cache.error().full();
  EXPECT_EQ(*cache, f.dir.path() / ".kivo/android-template/0.0.1");
  EXPECT_EQ(f.dir.read(*cache / "gradlew"), "#!/bin/sh\n");
  EXPECT_EQ(f.logs(), (std::vector<std::string>{"info: Downloading Android template 0.0.1...",
                                                "success: Android template cached."}));
  EXPECT_EQ(test::names_in(tmp.path()), std::vector<std::string>{});  // the downloaded archive is gone
  EXPECT_FALSE(fs::exists(f.dir.path() / ".kivo/android-template/.tmp-0.0.1"));

  // Filled once: the second call neither downloads nor logs.
  auto again = f.ensure(f.serve(bytes, test::sha256_hex(bytes)));
  ASSERT_TRUE(again);
  EXPECT_EQ(f.server.request_count("/v0.0.1.zip"), 1u);
  // The first call to logs() emptied the channel, so this looks only at events from the second
  // fill.
  EXPECT_TRUE(f.logs().empty());
}

TEST(EnsureAndroidTemplate, ExistingCacheEvenEmptyIsUsedAsIs) {
  EnsureFixture f;
  fs::create_directories(f.dir.path() / ".kivo/android-template/0.0.1");
  // Nothing is served under this address, so a download would fail as well as be counted. The
  // empty folder is taken as it is, without a look at its content.
  auto cache = f.ensure({f.server.url("/missing.zip"), std::string(64, '0')});
  ASSERT_TRUE(cache) << cache.error().full();
  EXPECT_EQ(f.server.requests().size(), 0u);
  EXPECT_TRUE(f.logs().empty());
}

TEST(EnsureAndroidTemplate, FailedFillsLeaveNothingSoTheNextBuildTriesAgain) {
  EnsureFixture f;
  auto good = make_zip({ZipEntry::file("kivo-android-0.0.1/gradlew", "#!/bin/sh\n")});
  // The digest has the right length and form, so it is the comparison with the downloaded bytes
  // that must fail.
  auto mismatch = f.ensure(f.serve(good, std::string(64, 'a')));
  ASSERT_FALSE(mismatch);
  EXPECT_FALSE(fs::exists(f.dir.path() / ".kivo/android-template/0.0.1"));

  auto unsafe = make_zip({ZipEntry::file("kivo-android-0.0.1/../../x", "x")});
  // Here the digest matches, so the archive gets past that check and is refused only while being
  // unpacked, when staging already exists.
  auto refused = f.ensure(f.serve(unsafe, test::sha256_hex(unsafe)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "Unsafe Android template archive entry: kivo-android-0.0.1/../../x");
  EXPECT_FALSE(fs::exists(f.dir.path() / ".kivo/android-template/0.0.1"));
  EXPECT_FALSE(fs::exists(f.dir.path() / ".kivo/android-template/.tmp-0.0.1"));

  auto filled = f.ensure(f.serve(good, test::sha256_hex(good)));
  ASSERT_TRUE(filled) << filled.error().full();
  // Three requests, one for each call: neither failure left anything that the next call could
  // mistake for a filled cache.
  EXPECT_EQ(f.server.request_count("/v0.0.1.zip"), 3u);
}

TEST(EnsureAndroidTemplate, CancelledBeforeExtraction) {
  EnsureFixture f;
  auto good = make_zip({ZipEntry::file("kivo-android-0.0.1/gradlew", "#!/bin/sh\n")});
  // The context is cancelled before the call starts. The test asks only for a failure and no cache
  // folder, not how far the download got.
  f.ctx.cancel.cancel();
  auto cancelled = f.ensure(f.serve(good, test::sha256_hex(good)));
  ASSERT_FALSE(cancelled);
  EXPECT_FALSE(fs::exists(f.dir.path() / ".kivo/android-template/0.0.1"));
}

}  // namespace
}  // namespace kivo
