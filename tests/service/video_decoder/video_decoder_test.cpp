/*
 * Runs the video decoder lookup, download, cache and extraction against a loopback HTTP server and
 * temporary folders. In the cache tests, serve() publishes a zip and returns a source that points
 * at it, and ensure() runs the coroutine to its end with such a source and returns its result with
 * the logged lines. The cancellation test drives the coroutine itself, because it has to cancel
 * from a second thread while the download runs. The table and extraction tests use no server and
 * call their functions directly.
 */
#include "service/video_decoder/video_decoder.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "service/util/zip_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_writer.hpp"
#include "support/fake_tools.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::TempDir;
using Lines = std::vector<std::string>;

TEST(VideoDecoderTable, RowsMatchWholeIdentifiersExactly) {
  auto mac = video_decoder_asset_for_platform("macos-amd64");
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->archive, "macos-x86_64.zip");
  EXPECT_EQ(mac->library, "libkivo_video.dylib");
  auto android = video_decoder_asset_for_platform("android-aarch64");
  ASSERT_TRUE(android);
  EXPECT_EQ(android->archive, "android-aarch64.zip");
  EXPECT_EQ(android->library, "libkivo_video.so");
  EXPECT_EQ(video_decoder_asset_for_platform("windows-amd64")->library, "kivo_video.dll");
  // Apart from web-universal, these are near misses: another case, an empty string and a trailing
  // space. A lookup that folded case, trimmed or matched by prefix would fail here.
  for (const char* none : {"web-universal", "MACOS-AMD64", "", "linux-amd64 "}) EXPECT_FALSE(video_decoder_asset_for_platform(none)) << none;
  EXPECT_TRUE(k_video_decoder_release_base.ends_with("/video-decoder/releases/download/v0.4.0"));
}

class VideoDecoderCache : public ::testing::Test {
 protected:
  TempDir project;
  TempDir scratch;
  test::LoopbackHttpServer server;
  test::ScopedNoProxy no_proxy;
  // Both paths are built from project, so project must stay declared above them: members are
  // initialised in declaration order.
  fs::path library = video_decoder_cache_dir(project.path(), "linux-amd64") / "libkivo_video.so";
  // Spelled out by hand, version included, so it has to change together with the URLs below when
  // the release version does.
  fs::path staging = project.path() / ".kivo/video-decoder/.tmp-v0.4.0-linux-amd64";

  // Serve `entries` as the linux-amd64 archive; the source expects `digest`, or the archive's own.
  VideoDecoderSource serve(const std::vector<ArchiveEntry>& entries, std::optional<std::string> digest = {}) {
    auto path = scratch.path() / "linux-x86_64.zip";
    test::write_zip(path, entries);
    // The digest is taken from the bytes read back from disk, which are the same bytes the server
    // hands out.
    std::string bytes = scratch.read(path);
    server.serve_bytes("/v0.4.0/linux-x86_64.zip", bytes);
    VideoDecoderSource source;
    source.release_base = server.url("/v0.4.0");
    // Without a given digest the archive's own is used and verification passes; a given one lets a
    // test force a mismatch.
    source.sha256["linux-amd64"] = digest.value_or(test::sha256_hex(bytes));
    return source;
  }

  struct Outcome {
    Result<fs::path> path;
    Lines logs;
  };
  // Runs one call to completion. With cancelled set, the cancellation is already in place before
  // the coroutine starts.
  Outcome ensure(VideoDecoderSource source, std::string target = "linux-amd64", bool cancelled = false) {
    auto [tx, rx] = event_channel();
    TaskContext ctx(tx);
    if (cancelled) ctx.cancel.cancel();
    // The placeholder makes a coroutine that never assigned its result show up as a failure.
    Outcome out{fail("not run"), {}};
    // The lambda is a temporary that captures by reference, so the coroutine has to be finished
    // when run_async returns; the lines after it read out and the event channel.
    test::run_async([&]() -> asio::awaitable<void> {
      TaskContext c = ctx.clone();
      out.path = co_await ensure_video_decoder_library(project.path(), target, std::move(c), source);
    }());
    out.logs = test::log_lines(test::drain(rx));
    return out;
  }
};

TEST_F(VideoDecoderCache, DownloadsVerifiesAndCachesOnceThenUsesTheCache) {
  // A stray file in the cache directory does not survive a fresh extraction.
  fs::create_directories(library.parent_path());
  project.write(library.parent_path() / "stray", "old");
  // The decoy in docs/ has the right file name and comes first, so matching on the last path
  // component alone would cache "wrong one".
  auto source = serve({ArchiveEntry::directory("docs/"), ArchiveEntry::file("docs/libkivo_video.so", "wrong one"),
                       ArchiveEntry::file("libkivo_video.so", "the library", 0755)});
  auto first = ensure(source);
  ASSERT_TRUE(first.path) << first.path.error().full();
  EXPECT_EQ(*first.path, library);
  EXPECT_EQ(project.read(library), "the library");
  EXPECT_EQ(first.logs, (Lines{"info: Downloading video decoder v0.4.0 for linux-amd64...",
                               "success: Video decoder cached: " + library.string()}));
  // Comparing the whole listing shows both that the stray file is gone and that nothing else from
  // the archive was unpacked beside the library.
  std::vector<fs::path> cached;
  for (const auto& e : fs::directory_iterator(library.parent_path())) cached.push_back(e.path());
  EXPECT_EQ(cached, std::vector<fs::path>{library});
  // The archive's mode bits are not applied: the library is never executable.
  EXPECT_EQ(fs::status(library).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(staging));

  // Cached: no line, no request, even for an empty file.
  std::ofstream(library, std::ios::trunc).flush();
  auto second = ensure(source);
  ASSERT_TRUE(second.path);
  EXPECT_TRUE(second.logs.empty());
  // The count covers both calls, so 1 means the second one sent no request.
  EXPECT_EQ(server.request_count("/v0.4.0/linux-x86_64.zip"), 1u);
}

TEST_F(VideoDecoderCache, FailuresLeaveNoCachedLibraryAndNoStaging) {
  // A digest of nullopt stands for the archive's real one. The message is only a prefix, which is
  // why the mismatch case can stop after the first four of its 64 f digits.
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::optional<std::string> digest;
    std::string message;
  } cases[] = {
      {"digest mismatch", {ArchiveEntry::file("libkivo_video.so", "x")}, std::string(64, 'f'),
       "Failed to download video decoder v0.4.0 for linux-amd64: SHA-256 mismatch!\n  Expected: ffff"},
      {"library only in a folder", {ArchiveEntry::file("lib/libkivo_video.so", "x")}, std::nullopt,
       "Video decoder archive does not contain libkivo_video.so."},
      {"empty archive", {}, std::nullopt, "Video decoder archive does not contain libkivo_video.so."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A staging folder left by an interrupted extraction is replaced, then removed.
    fs::create_directories(staging / "junk");
    auto out = ensure(serve(c.entries, c.digest));
    ASSERT_FALSE(out.path);
    EXPECT_TRUE(out.path.error().full().starts_with(c.message)) << out.path.error().full();
    EXPECT_FALSE(fs::exists(library));
    if (c.digest) fs::remove_all(staging);  // the download fails before any extraction
    EXPECT_FALSE(fs::exists(staging));
  }
  auto none = ensure(VideoDecoderSource::built_in(), "web-universal");
  ASSERT_FALSE(none.path);
  EXPECT_EQ(none.path.error().full(), "Video decoder is not available for target: web-universal");
  // Cancelled before the start, the call reports "Operation cancelled."; a cancel in the middle of
  // the transfer, as in the next test, reports "Download cancelled."
  auto cancelled = ensure(serve({ArchiveEntry::file("libkivo_video.so", "x")}), "linux-amd64", true);
  ASSERT_FALSE(cancelled.path);
  EXPECT_EQ(cancelled.path.error().full(), "Operation cancelled.");
  EXPECT_FALSE(fs::exists(library));
}

TEST_F(VideoDecoderCache, CancellationDuringTheDownloadLeavesNothingBehind) {
  TempDir tmp;
  // With TMPDIR pointing at an empty folder of its own, a temporary file left there by the
  // download is caught by the is_empty check at the end.
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  auto source = serve({ArchiveEntry::file("libkivo_video.so", "x")});
  // The body is 256 KiB but the server pauses after 64 KiB, so the cancellation arrives when part
  // of the data has been sent and the rest cannot follow.
  test::Response stalled = test::bytes_response(std::string(256 * 1024, 'z'));
  stalled.stall_after = 64 * 1024;
  server.serve("/v0.4.0/linux-x86_64.zip", stalled);
  auto [tx, rx] = event_channel();
  TaskContext ctx(tx);
  // run_async blocks this thread, so the cancel has to come from another one. It waits for the
  // stall first; if that wait times out, the test is marked failed and the cancel still goes out,
  // so the download is not left hanging.
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_for([&] { return server.stalled() > 0; }));
    ctx.cancel.cancel();
  });
  Result<fs::path> path = fail("not run");
  test::run_async([&]() -> asio::awaitable<void> {
    TaskContext c = ctx.clone();
    path = co_await ensure_video_decoder_library(project.path(), "linux-amd64", std::move(c), source);
  }());
  // The thread uses ctx and server by reference and must end before they go out of scope.
  canceller.join();
  // Released only after the coroutine has returned, so it was the cancellation and not the end of
  // the body that stopped the download.
  server.release_stalls();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().full(), "Download cancelled.");
  EXPECT_FALSE(fs::exists(library));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(VideoDecoderExtract, AnInterruptedFillNeverCountsAsCached) {
  TempDir dir;
  const fs::path cache = dir.path() / "v0.4.0/linux-amd64";
  const fs::path lib = cache / "libkivo_video.so";
  const fs::path stage = dir.path() / ".tmp";
  fs::create_directories(cache);
  dir.write(lib, "previous");
  // The staging folder cannot be written: the extraction fails and the old library stays whole.
  auto zip = dir.path() / "a.zip";
  test::write_zip(zip, {ArchiveEntry::file("libkivo_video.so", "new")});
  // The folder "missing" was never created. The later call differs only in its staging folder,
  // which pins this failure on staging.
  auto st = extract_video_decoder_library(dir.read(zip), "libkivo_video.so", dir.path() / "missing", cache, lib);
  ASSERT_FALSE(st);
  EXPECT_EQ(dir.read(lib), "previous");
  fs::create_directories(stage);
  st = extract_video_decoder_library(dir.read(zip), "libkivo_video.so", stage, cache, lib);
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_EQ(dir.read(lib), "new");
}

TEST(VideoDecoderExtract, DataThatFailsItsChecksumIsRefused) {
  TempDir dir;
  auto zip = dir.path() / "a.zip";
  auto st = write_zip_archive(zip, {ZipItem::file("libkivo_video.so", dir.write("lib", "library bytes"))});
  ASSERT_TRUE(st) << st.error().full();
  std::string bytes = dir.read(zip);
  // Flip the stored CRC-32 in the local header and in the central directory.
  bytes[14] ^= 0x5A;
  // PK 01 02 is the signature of a central directory header, whose CRC-32 starts 16 bytes in. Both
  // copies get the same flip, so they still agree with each other and only the data contradicts
  // them.
  bytes[bytes.find(std::string("PK\x01\x02", 4)) + 16] ^= 0x5A;
  fs::create_directories(dir.path() / "stage");
  auto cache = dir.path() / "cache";
  st = extract_video_decoder_library(bytes, "libkivo_video.so", dir.path() / "stage", cache, cache / "libkivo_video.so");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().full().find("CRC"), std::string::npos) << st.error().full();
  // Not even the cache folder exists, so the checksum is judged before anything is placed there.
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
}  // namespace kivo
