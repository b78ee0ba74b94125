/*
 * Runs download_engine_version end to end against a loopback HTTP server, with a temporary project
 * directory as the store. A test publishes tar archives, which fills the server and the in-memory
 * manifest together, and then drives one request to its end and collects the result and the task
 * events. The checks compare the returned metadata or error, the event stream, and what lies on
 * disk in the store and in the temporary directory. Several failure tests first install a good
 * build, then break the manifest, the archive or the file system, and check that the earlier state
 * survives.
 */
#include "service/engine/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/archive_builder.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::TempDir;
namespace fs = std::filesystem;

// Everything one request left behind that is not on disk. It is filled once the request has ended,
// so the queries below work on a finished, ordered list.
struct DownloadRun {
  // Starts as an error, so a request that never assigned its result reads as failed.
  Result<EngineMeta> result = fail("not run");
  std::vector<TaskEvent> events;
  // Id of the context passed in by the test. The platform tasks have ids of their own, so this one
  // serves to check that no event carries it.
  std::uint64_t caller_id = 0;

  // The events of one sub-task, in order.
  std::vector<TaskEvent> of(std::uint64_t id) const {
    std::vector<TaskEvent> out;
    for (const auto& e : events)
      if (task_id_of(e) == id) out.push_back(e);
    return out;
  }
  // Keeps the order in which the events arrived. Its size is used as the number of fetches begun,
  // since a skipped platform sends no Started event.
  std::vector<task_event::Started> started() const {
    std::vector<task_event::Started> out;
    for (const auto& e : events)
      if (auto* s = std::get_if<task_event::Started>(&e)) out.push_back(*s);
    return out;
  }
  // Empty when the task has no Finished event, so testing the optional alone tells whether the
  // task ended. If there were several, the first would be given.
  std::optional<TaskOutcome> outcome(std::uint64_t id) const {
    for (const auto& e : events)
      if (auto* f = std::get_if<task_event::Finished>(&e); f && f->task_id == id) return f->outcome;
    return std::nullopt;
  }
};

// Each test gets a fresh project, temporary directory, server and manifest. Tests may edit the
// manifest after publishing, to make it disagree with what the server holds.
class EngineDownload : public ::testing::Test {
 protected:
  // Serve `entries` as the archive of `version`/`platform` and list it in the manifest.
  AssetInfo publish(const std::string& version, const std::string& platform, const std::vector<ArchiveEntry>& entries,
                    const std::string& channel = "stable") {
    std::string bytes = test::make_tar(entries);
    // The serial gives each publication a path of its own, so a rebuild never replaces the bytes
    // served for an earlier one: the first linux-amd64 archive of 1.0.0 is at
    // /1.0.0/linux-amd64-1.tar.zst, the next publication ends in -2.
    std::string path = "/" + version + "/" + platform + "-" + std::to_string(++m_serial) + ".tar.zst";
    server.serve_bytes(path, bytes);
    AssetInfo asset{server.url(path), test::sha256_hex(bytes), bytes.size()};
    auto& ch = manifest.channels[channel];
    ch.latest = version;
    // Found again when the version is already listed, so two platforms published in turn share one
    // entry, and publishing the same platform twice replaces only its asset.
    auto& entry = ch.versions[version];
    // Reset by each call, so a test that wants another publication time has to set it after
    // publishing.
    entry.published_at = "2024-06-01T12:00:00Z";
    entry.assets[platform] = asset;
    return asset;
  }

  // Runs one request to its end on the calling thread, with an optional callback beside it on a
  // second thread. The callback can cancel, release held responses or change the disk while the
  // request is under way.
  DownloadRun run(std::string channel, std::string version, std::vector<std::string> platforms, bool activate,
          std::function<void(const TaskContext&)> during = {}) {
    auto [tx, rx] = event_channel();
    TaskContext ctx(tx);
    DownloadRun out;
    const fs::path root = store_root;
    out.caller_id = ctx.task_id;
    std::thread side;
    // Starts before the request does, so a callback has to wait for a visible sign, such as the
    // count of stalled responses, before it acts.
    if (during) side = std::thread([&] { during(ctx); });
    // The lambda is called in place and its captures live in a temporary that lasts until the end
    // of this statement, so the coroutine has to finish inside run_async.
    test::run_async([&]() -> boost::asio::awaitable<void> {
      out.result = co_await download_engine_version(root, manifest, channel, version, platforms, activate, ctx.clone());
    }());
    // The callback refers to ctx and other locals, and destroying a joinable std::thread ends the
    // process. The events are taken out only after this, so those sent during the callback are
    // included.
    if (side.joinable()) side.join();
    while (auto ev = rx.try_recv()) out.events.push_back(std::move(*ev));
    return out;
  }

  // Built on store_root and not on project, so it follows a fixture that moves the store
  // elsewhere.
  fs::path platform_dir(const std::string& version, const std::string& platform) const {
    return store_root / ".kivo/engine" / version / platform;
  }
  // The marker for an absent file lets a test compare the record before and after a request, even
  // where none was ever written.
  std::string meta_text() const {
    auto p = engine_meta_path(store_root);
    return fs::exists(p) ? project.read(p) : std::string("<none>");
  }
  // Sorted because directory_iterator gives no fixed order. Names with a leading dot are included,
  // so a hidden staging folder left behind makes a comparison fail. The directory must exist, or
  // the iterator throws.
  std::vector<std::string> entries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir project;
  fs::path store_root = project.path();  // the project root the downloads go to
  TempDir tmp;
  // Points temporary files at a private directory, so a test can demand that it is empty
  // afterwards. Members are built in declaration order and destroyed in reverse, so this has to
  // stay below tmp, whose path it uses.
  test::ScopedEnv tmp_env{"TMPDIR", tmp.path().c_str()};
  test::ScopedNoProxy no_proxy;
  test::LoopbackHttpServer server;
  VersionsJson manifest{2, {}};

 private:
  int m_serial = 0;
};

// The marker goes into both files, so builds with different markers have different digests, and
// reading kivo tells which one is installed. With "one" the script echoes one and the library has
// 300003 bytes.
std::vector<ArchiveEntry> native_build(const std::string& marker) {
  return {ArchiveEntry::directory("lib"), ArchiveEntry::file("kivo", "#!/bin/sh\necho " + marker + "\n", 0755),
          ArchiveEntry::file("lib/engine.so", std::string(300000, 'e') + marker)};
}

TEST_F(EngineDownload, FetchesEachPlatformAsItsOwnTaskAndRecordsThem) {
  auto native = publish("1.0.0", "linux-amd64", native_build("one"));
  auto web = publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "<html>")});
  // Requested in reverse alphabetical order, so that the order of the Started events checked below
  // follows the request and not a sorted list of names.
  auto r = run("stable", "1.0.0", {"web-universal", "linux-amd64"}, false);
  ASSERT_TRUE(r.result) << r.result.error().full();

  EXPECT_EQ(project.read(platform_dir("1.0.0", "web-universal") / "index.html"), "<html>");
  auto exe = platform_dir("1.0.0", "linux-amd64") / "kivo";
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // st_mode also carries the file type, which the mask removes.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::exists(platform_dir("1.0.0", "linux-amd64") / "lib/engine.so"));
  // Nothing but the two platform directories beside each other, nothing left in the temporary directory.
  EXPECT_EQ(entries(project.path() / ".kivo/engine/1.0.0"), (std::vector<std::string>{"linux-amd64", "web-universal"}));
  EXPECT_TRUE(entries(tmp.path()).empty());

  const EngineMeta& meta = *r.result;
  EXPECT_EQ(meta.active, (ActiveEngine{"1.0.0", "stable"}));  // nothing was active
  const auto& v = meta.downloads.at("1.0.0");
  EXPECT_EQ(v.channel, "stable");
  EXPECT_EQ(v.published_at, "2024-06-01T12:00:00Z");
  EXPECT_EQ(v.platforms.at("linux-amd64").sha256, native.sha256);
  EXPECT_EQ(v.platforms.at("web-universal").sha256, web.sha256);
  // Demands milliseconds: 2024-06-01T12:00:00.123Z matches, while the manifest's
  // 2024-06-01T12:00:00Z does not, so a publication time stored here by mistake would show.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(v.platforms.at("linux-amd64").downloaded_at, rfc3339));
  // Platforms fetched by one request share a single time stamp.
  EXPECT_EQ(v.platforms.at("linux-amd64").downloaded_at, v.platforms.at("web-universal").downloaded_at);
  // The text on disk is exactly the serialised form of the metadata that was returned.
  EXPECT_EQ(meta_text(), engine_meta_to_text(meta));

  auto started = r.started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].title, "Download 1.0.0 (web-universal)");
  EXPECT_EQ(started[1].title, "Download 1.0.0 (linux-amd64)");
  EXPECT_TRUE(r.of(r.caller_id).empty());
  for (const auto& s : started) {
    SCOPED_TRACE(s.title);
    EXPECT_NE(s.task_id, r.caller_id);
    EXPECT_EQ(s.kind, TaskKind::engine_download);
    auto own = r.of(s.task_id);
    // The shortest run is Started, Progress, Status and Finished. The size check also keeps the
    // indexes below in range and apart: with four events, own[1] is the progress and own[2] the
    // extraction status.
    ASSERT_GE(own.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<task_event::Started>(own.front()));
    EXPECT_TRUE(std::holds_alternative<task_event::Progress>(own[1]));
    auto* status = std::get_if<task_event::Status>(&own[own.size() - 2]);
    ASSERT_NE(status, nullptr);
    std::string platform = s.title.find("web") != std::string::npos ? "web-universal" : "linux-amd64";
    EXPECT_EQ(status->text, "Extracting to " + platform_dir("1.0.0", platform).string());
    EXPECT_EQ(r.outcome(s.task_id), TaskOutcome::succeeded());
  }
}

// Three requests for the same version: a full fetch, one where only the web build has changed, and
// one where nothing has. The number of Started events shows what was fetched each time.
TEST_F(EngineDownload, SkipsCurrentPlatformsAndRefetchesRebuiltOnes) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  auto web = publish("1.0.0", "web-universal", {ArchiveEntry::file("old.html", "old")});
  auto first = run("stable", "1.0.0", {"linux-amd64", "web-universal"}, false);
  ASSERT_TRUE(first.result) << first.result.error().full();
  const auto before = first.result->downloads.at("1.0.0").platforms;

  // The web build is rebuilt, published with an upper-case digest.
  std::this_thread::sleep_for(5ms);
  auto rebuilt = publish("1.0.0", "web-universal", {ArchiveEntry::file("new.html", "new")});
  // Changes only the manifest; the copy in rebuilt keeps its lower-case digest. The request below
  // has to succeed, so the digest comparison must ignore case. The cast matters because toupper is
  // undefined for negative char values.
  for (char& c : manifest.channels["stable"].versions["1.0.0"].assets["web-universal"].sha256)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest.channels["stable"].versions["1.0.0"].published_at = "2024-07-01T00:00:00Z";
  auto second = run("stable", "1.0.0", {"linux-amd64", "web-universal"}, false);
  ASSERT_TRUE(second.result) << second.result.error().full();
  ASSERT_EQ(second.started().size(), 1u);
  EXPECT_EQ(second.started()[0].title, "Download 1.0.0 (web-universal)");
  auto after = second.result->downloads.at("1.0.0");
  EXPECT_EQ(after.published_at, "2024-07-01T00:00:00Z");
  // The whole record is compared, download time included, so the platform that was skipped must
  // not be stamped anew.
  EXPECT_EQ(after.platforms.at("linux-amd64"), before.at("linux-amd64"));
  // The stamps have millisecond resolution, and the 5 ms pause before the rebuild keeps the two
  // from being equal.
  EXPECT_NE(after.platforms.at("web-universal").downloaded_at, before.at("web-universal").downloaded_at);
  std::string upper = rebuilt.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is recorded as the manifest spells it, not in a normalised form.
  EXPECT_EQ(after.platforms.at("web-universal").sha256, upper);
  // The folder is replaced and not merged: old.html from the first build is gone.
  EXPECT_EQ(entries(platform_dir("1.0.0", "web-universal")), std::vector<std::string>{"new.html"});
  EXPECT_NE(web.sha256, rebuilt.sha256);

  // With the same manifest again nothing is fetched, yet the entry takes this request's publication time.
  manifest.channels["stable"].versions["1.0.0"].published_at = "2024-08-01T00:00:00Z";
  auto third = run("stable", "1.0.0", {"web-universal", "linux-amd64"}, false);
  ASSERT_TRUE(third.result);
  EXPECT_TRUE(third.events.empty());
  EXPECT_EQ(third.result->downloads.at("1.0.0").published_at, "2024-08-01T00:00:00Z");
  EXPECT_EQ(third.result->downloads.at("1.0.0").platforms, second.result->downloads.at("1.0.0").platforms);
}

TEST_F(EngineDownload, NothingToFetchStillRecordsTheVersion) {
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  publish("2.0.0", "web-universal", {ArchiveEntry::file("index.html", "b")});
  // An empty platform list is a valid request. It records the version without platforms and, as no
  // version is active yet, makes it the active one although activation was not asked for.
  auto empty = run("stable", "2.0.0", {}, false);
  ASSERT_TRUE(empty.result);
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.result->active, (ActiveEngine{"2.0.0", "stable"}));
  EXPECT_TRUE(empty.result->downloads.at("2.0.0").platforms.empty());

  // A second version does not take over unless asked.
  ASSERT_TRUE(run("stable", "1.0.0", {"web-universal"}, false).result);
  // Read back from disk, so it is the stored record and not just the returned one that keeps 2.0.0
  // active.
  EXPECT_EQ(load_engine_meta(engine_meta_path(project.path()))->active, (ActiveEngine{"2.0.0", "stable"}));
  // A later request for another platform of the version keeps the first one's record.
  publish("1.0.0", "linux-amd64", native_build("one"));
  // Here activation is asked for, and it moves the active version from 2.0.0 to 1.0.0.
  auto more = run("stable", "1.0.0", {"linux-amd64"}, true);
  ASSERT_TRUE(more.result) << more.result.error().full();
  EXPECT_EQ(more.result->active, (ActiveEngine{"1.0.0", "stable"}));
  const auto& platforms = more.result->downloads.at("1.0.0").platforms;
  EXPECT_EQ(platforms.size(), 2u);
  EXPECT_TRUE(platforms.contains("web-universal"));
  EXPECT_TRUE(fs::exists(platform_dir("1.0.0", "web-universal") / "index.html"));
  EXPECT_TRUE(fs::exists(platform_dir("1.0.0", "linux-amd64") / "kivo"));
}

TEST_F(EngineDownload, RefusesUnknownNamesBeforeTouchingAnything) {
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  // The odd version is listed in the manifest on purpose: its lookup succeeds, so the refusal has
  // to come from the check of the name itself.
  publish("../up", "web-universal", {ArchiveEntry::file("index.html", "a")});
  struct Case {
    std::string channel, version;
    std::vector<std::string> platforms;
    std::string error;
  } cases[] = {
      {"nightly", "1.0.0", {"web-universal"}, "Channel \"nightly\" not found."},
      {"stable", "9.9.9", {"web-universal"}, "Version \"9.9.9\" not found."},
      {"stable", "1.0.0", {"web-universal", "linux-amd64"}, "No asset for platform \"linux-amd64\" in 1.0.0."},
      {"stable", "../up", {"web-universal"},
       "Invalid version \"../up\". Engine path segments may only contain letters, numbers, dot, underscore, plus, "
       "and hyphen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // In the third case the first platform does exist. All names must therefore be checked before
    // the first fetch begins, or an event and a server request would appear.
    auto r = run(c.channel, c.version, c.platforms, true);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().full(), c.error);
    EXPECT_TRUE(r.events.empty());
  }
  // Not even the folder that would hold the record was created.
  EXPECT_FALSE(fs::exists(project.path() / ".kivo"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineDownload, FailedPlatformLeavesStoreAndRecordAsTheyWere) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  ASSERT_TRUE(run("stable", "1.0.0", {"linux-amd64", "web-universal"}, false).result);
  const std::string meta_before = meta_text();

  // A rebuilt archive whose published digest is wrong, and a web build that is gone.
  auto rebuilt = publish("1.0.0", "linux-amd64", native_build("two"));
  // As long as a SHA-256 in hex, so only the value is wrong. The archive itself is fetched in
  // full, and the digest named as the actual one is that of the build marked "two".
  const std::string wrong(64, 'a');
  manifest.channels["stable"].versions["1.0.0"].assets["linux-amd64"].sha256 = wrong;
  manifest.channels["stable"].versions["1.0.0"].assets["web-universal"].url = server.url("/missing.tar.zst");
  // Differs from the digest on record, so the platform counts as outdated and the missing URL is
  // really requested. The 404 ends the task before this value could be compared with anything.
  manifest.channels["stable"].versions["1.0.0"].assets["web-universal"].sha256 = "0";
  struct Case {
    std::string platform, error;
  } cases[] = {
      {"linux-amd64", "Failed downloading linux-amd64: SHA-256 mismatch!\n  Expected: " + wrong + "\n  Actual:   " +
                          rebuilt.sha256},
      {"web-universal", "Failed downloading web-universal: Download failed for " + server.url("/missing.tar.zst") +
                            ": http status: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    auto r = run("stable", "1.0.0", {c.platform}, true);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().full(), c.error);
    ASSERT_EQ(r.started().size(), 1u);
    // The task's outcome carries the same text as the request's error, prefix included.
    EXPECT_EQ(r.outcome(r.started()[0].task_id), TaskOutcome::failed(c.error));
    EXPECT_EQ(meta_text(), meta_before);
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
  // The build marked "two" arrived complete but was never put in place.
  EXPECT_EQ(project.read(platform_dir("1.0.0", "linux-amd64") / "kivo"), "#!/bin/sh\necho one\n");
  EXPECT_EQ(project.read(platform_dir("1.0.0", "web-universal") / "index.html"), "a");
}

TEST_F(EngineDownload, ReportsTheFirstFailureInRequestOrderAfterAllTasksEnd) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  test::Response late = test::bytes_response("late", 404);
  // Delays the first platform's 404 until well after the second one's. By time web-universal fails
  // first, by request order linux-amd64 does, and the error has to name the latter.
  late.head_delay = 400ms;
  server.serve("/late.tar.zst", late);
  auto& assets = manifest.channels["stable"].versions["1.0.0"].assets;
  assets["linux-amd64"].url = server.url("/late.tar.zst");
  assets["web-universal"].url = server.url("/gone.tar.zst");
  auto r = run("stable", "1.0.0", {"linux-amd64", "web-universal"}, false);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().full(),
            "Failed downloading linux-amd64: Download failed for " + server.url("/late.tar.zst") + ": http status: 404");
  // Both tasks had ended when the request returned.
  auto started = r.started();
  ASSERT_EQ(started.size(), 2u);
  for (const auto& s : started) EXPECT_TRUE(r.outcome(s.task_id));
  EXPECT_EQ(meta_text(), "<none>");
}

// The repeated name must neither start a second task nor send a second request, where two tasks
// would be writing to the same folder.
TEST_F(EngineDownload, PlatformNamedTwiceIsFetchedOnce) {
  auto web = publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  auto r = run("stable", "1.0.0", {"web-universal", "web-universal"}, false);
  ASSERT_TRUE(r.result) << r.result.error().full();
  EXPECT_EQ(r.started().size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(r.result->downloads.at("1.0.0").platforms.size(), 1u);
}

TEST_F(EngineDownload, ArchiveEntriesStayInsideThePlatformDirectory) {
  // Entries that climb with ".." and the fifo are left out without failing the request. The
  // absolute name lands below the target as abs/file.txt, and "./" is dropped. The file named
  // current/through.txt follows the link current to bin, which is allowed because bin lies inside
  // the target.
  publish("1.0.0", "linux-amd64",
          {ArchiveEntry::file("./bin/kivo", "exe", 04755), ArchiveEntry::file("../escape.txt", "x"),
           ArchiveEntry::file("/abs/file.txt", "abs"), ArchiveEntry::file("sub/../../climb.txt", "x"),
           ArchiveEntry::fifo("pipe"), ArchiveEntry::directory("shared", 01777),
           ArchiveEntry::symlink("current", "bin"), ArchiveEntry::symlink("bin/self", "../bin/kivo"),
           ArchiveEntry::file("current/through.txt", "inside"), ArchiveEntry::hardlink("bin/kivo2", "bin/kivo")});
  auto r = run("stable", "1.0.0", {"linux-amd64"}, false);
  ASSERT_TRUE(r.result) << r.result.error().full();
  auto dir = platform_dir("1.0.0", "linux-amd64");
  // Neither pipe nor sub is listed: a skipped entry does not even leave its first folder behind.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"abs", "bin", "current", "shared"}));
  EXPECT_EQ(project.read(dir / "abs/file.txt"), "abs");
  EXPECT_EQ(project.read(dir / "bin/through.txt"), "inside");
  EXPECT_EQ(project.read(dir / "bin/kivo2"), "exe");
  EXPECT_EQ(project.read(dir / "bin/self"), "exe");
  // The place that ../escape.txt would reach from the platform folder.
  EXPECT_FALSE(fs::exists(project.path() / ".kivo/engine/1.0.0/escape.txt"));
  EXPECT_FALSE(fs::exists(project.path() / ".kivo/engine/climb.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "bin/kivo").c_str(), &st), 0);
  // The wider mask takes in the setuid, setgid and sticky bits, which are dropped on unpacking:
  // 04755 becomes 0755 here, and 01777 becomes 0777 for the folder below.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dir / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

// A good build is installed first, and each case then offers an archive that has to be refused.
// After every case the old files, the record and both directories must be as before.
TEST_F(EngineDownload, RefusesLinksOutOfTheTargetAndKeepsThePreviousContent) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  ASSERT_TRUE(run("stable", "1.0.0", {"linux-amd64"}, false).result);
  const std::string meta_before = meta_text();
  // The link l sits eight folders deep and goes eight up, so it leads to the target itself. By its
  // text, etc_link lies nine deep, and nine steps up would stay inside. Followed through l it sits
  // directly in the target, and the same nine steps leave it. Only resolving links already
  // unpacked shows this.
  const std::string eight_up = "../../../../../../../../";
  const std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/";
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;
    bool any_link = false;  // which of several escaping links is named first is not fixed
  } cases[] = {
      {"link through a link to the root",
       {ArchiveEntry::symlink(deep + "l", eight_up), ArchiveEntry::symlink(deep + "l/etc_link", eight_up + "../etc")},
       "Refused to unpack link \"etc_link\" -> \"" + eight_up + "../etc\": it points outside the target directory"},
      {"chain of links climbing out",
       {ArchiveEntry::symlink("a", "."), ArchiveEntry::symlink("b", "a/.."), ArchiveEntry::symlink("c", "b/.."),
        ArchiveEntry::symlink("pw", "c/etc/passwd")},
       "Refused to unpack link \"", true},
      {"file written through a link that climbs out",
       {ArchiveEntry::symlink("a", "."), ArchiveEntry::symlink("b", "a/.."), ArchiveEntry::file("b/escaped.txt", "x")},
       "Refused to unpack \"b/escaped.txt\": it leads outside the target directory"},
      {"link to the parent", {ArchiveEntry::file("a", "1"), ArchiveEntry::symlink("up", "..")},
       "Refused to unpack link \"up\" -> \"..\": it points outside the target directory"},
      {"absolute link", {ArchiveEntry::symlink("etc", "/etc"), ArchiveEntry::file("etc/passwd", "x")},
       "Refused to unpack link \"etc\" -> \"/etc\": it points outside the target directory"},
      {"deep link climbing out", {ArchiveEntry::symlink("a/b/c", "../../../x")},
       "Refused to unpack link \"a/b/c\" -> \"../../../x\": it points outside the target directory"},
      {"hard link out", {ArchiveEntry::hardlink("h", "../../meta.json")},
       "Refused to unpack link \"h\" -> \"../../meta.json\": it points outside the target directory"},
      // Inside the target, yet a pack that copies the tree would go round in them for good.
      {"link to the folder that holds it", {ArchiveEntry::file("index.html", "a"), ArchiveEntry::symlink("self", ".")},
       "Refused to unpack link \"self\" -> \".\": it leads back into a folder that contains it (a loop)"},
      {"link to a folder above it",
       {ArchiveEntry::file("sub/a", "1"), ArchiveEntry::symlink("sub/up", "..")},
       "Refused to unpack link \"sub/up\" -> \"..\": it leads back into a folder that contains it (a loop)"},
      {"links that lead into each other",
       {ArchiveEntry::file("x/a", "1"), ArchiveEntry::file("y/b", "2"), ArchiveEntry::symlink("x/to-y", "../y"),
        ArchiveEntry::symlink("y/to-x", "../x")},
       "Refused to unpack link \"", true},
      {"not zstd", {}, "the archive is not zstd-compressed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case is told by its name: its entry list is empty, and an uncompressed tar is built
    // here in its place.
    std::string bytes = std::string(c.name) == "not zstd"
                            ? test::make_tar({ArchiveEntry::file("a", "1")}, test::Compression::none)
                            : test::make_tar(c.entries);
    // The manifest gets the true digest of these bytes, so the archive passes that check and the
    // refusal comes from unpacking. The digest also differs from the installed build's, so the
    // platform is not skipped.
    server.serve_bytes("/bad.tar", bytes);
    auto& asset = manifest.channels["stable"].versions["1.0.0"].assets["linux-amd64"];
    asset.url = server.url("/bad.tar");
    asset.sha256 = test::sha256_hex(bytes);
    auto r = run("stable", "1.0.0", {"linux-amd64"}, false);
    ASSERT_FALSE(r.result);
    if (c.any_link) {
      // Only the start and the end of the message are compared, since the link named in between,
      // and with it the reason, can vary.
      EXPECT_TRUE(r.result.error().full().starts_with("Failed downloading linux-amd64: " + c.error))
          << r.result.error().full();
      EXPECT_TRUE(r.result.error().full().ends_with("\": it points outside the target directory") ||
                  r.result.error().full().ends_with("\": it leads back into a folder that contains it (a loop)"))
          << r.result.error().full();
    } else {
      EXPECT_EQ(r.result.error().full(), "Failed downloading linux-amd64: " + c.error);
    }
    // The place b/escaped.txt would reach: a is the target itself, so b, which is a/.., is the
    // version folder that holds it.
    EXPECT_FALSE(fs::exists(project.path() / ".kivo/engine/1.0.0/escaped.txt"));
    EXPECT_EQ(project.read(platform_dir("1.0.0", "linux-amd64") / "kivo"), "#!/bin/sh\necho one\n");
    // No half-unpacked folder stays beside the old build.
    EXPECT_EQ(entries(project.path() / ".kivo/engine/1.0.0"), std::vector<std::string>{"linux-amd64"});
    EXPECT_EQ(meta_text(), meta_before);
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

TEST_F(EngineDownload, CancellationEndsEveryPlatformTask) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", std::string(200000, 'w'))});
  for (auto& [platform, asset] : manifest.channels["stable"].versions["1.0.0"].assets) {
    test::Response stalled = test::bytes_response(std::string(200000, 's'));
    // Holds each body after the first 1000 of its 200000 bytes, so neither download can end by
    // itself before the cancellation.
    stalled.stall_after = 1000;
    std::string path = "/stalled-" + platform;
    server.serve(path, stalled);
    asset.url = server.url(path);
  }
  auto r = run("stable", "1.0.0", {"linux-amd64", "web-universal"}, false, [&](const TaskContext& ctx) {
    // Both downloads have their first part.
    EXPECT_TRUE(test::wait_for([&] { return server.stalled() == 2; }));
    // Cancels the context owned by run, while the request works with a clone of it. The signal
    // therefore has to reach the clone and, through it, both platform tasks.
    ctx.cancel.cancel();
  });
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().full(), "Failed downloading linux-amd64: Download cancelled.");
  auto started = r.started();
  ASSERT_EQ(started.size(), 2u);
  // The tasks end as cancelled and not as failed, although the request as a whole returns an error
  // naming the first platform in request order.
  for (const auto& s : started) EXPECT_EQ(r.outcome(s.task_id), TaskOutcome::cancelled());
  EXPECT_EQ(meta_text(), "<none>");
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST_F(EngineDownload, RecordedPlatformWhoseFolderIsGoneIsFetchedAgain) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  ASSERT_TRUE(run("stable", "1.0.0", {"linux-amd64"}, false).result);
  // The record and its digest stay as they are, so the record alone must not be enough to count a
  // platform as current.
  fs::remove_all(platform_dir("1.0.0", "linux-amd64"));
  auto again = run("stable", "1.0.0", {"linux-amd64"}, false);
  ASSERT_TRUE(again.result) << again.result.error().full();
  EXPECT_EQ(again.started().size(), 1u);
  EXPECT_EQ(project.read(platform_dir("1.0.0", "linux-amd64") / "kivo"), "#!/bin/sh\necho one\n");
}

TEST_F(EngineDownload, ConcurrentRequestsAddUpInTheRecord) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  publish("2.0.0", "web-universal", {ArchiveEntry::file("index.html", "b")});
  ASSERT_TRUE(run("stable", "1.0.0", {}, false).result);  // 1.0.0 active, nothing fetched yet
  ASSERT_TRUE(run("stable", "2.0.0", {"web-universal"}, false).result);
  // Both requests read the record before either writes it.
  auto& assets = manifest.channels["stable"].versions["1.0.0"].assets;
  for (auto& [platform, asset] : assets) {
    // Cutting off the base URL gives back the published path, so the held response takes the place
    // of the first one and the manifest needs no change.
    std::string path = asset.url.substr(server.base_url().size());
    // Has to give the same bytes as the archive published above, because the manifest still lists
    // that one's digest.
    std::string bytes = test::make_tar(platform == "web-universal"
                                           ? std::vector<ArchiveEntry>{ArchiveEntry::file("index.html", "a")}
                                           : native_build("one"));
    test::Response held = test::bytes_response(bytes);
    held.stall_before_body = true;
    server.serve(path, held);
  }
  // Each request writes its own object, and web is read only after its thread has been joined.
  DownloadRun web, native;
  std::thread other([&] { web = run("stable", "1.0.0", {"web-universal"}, false); });
  native = run("stable", "1.0.0", {"linux-amd64"}, false, [&](const TaskContext&) {
    // A switch while both downloads run: both bodies are held until it is made.
    EXPECT_TRUE(test::wait_for([&] { return server.stalled() == 2; }));
    // Both requests began while 1.0.0 was active, and neither asks for activation. When they store
    // their results later, they must not bring back the active version they saw at the start.
    EXPECT_TRUE(activate_engine_version(store_root, "2.0.0"));
    server.release_stalls();
  });
  other.join();
  ASSERT_TRUE(web.result) << web.result.error().full();
  ASSERT_TRUE(native.result) << native.result.error().full();
  // Read from disk once both have ended, since the request that stored its result first could not
  // yet know of the other's platform.
  auto meta = load_engine_meta(engine_meta_path(store_root));
  ASSERT_TRUE(meta);
  const auto& platforms = meta->downloads.at("1.0.0").platforms;
  EXPECT_TRUE(platforms.contains("web-universal"));
  EXPECT_TRUE(platforms.contains("linux-amd64"));
  EXPECT_EQ(meta->active, (ActiveEngine{"2.0.0", "stable"}));
  EXPECT_TRUE(meta->downloads.contains("2.0.0"));
}

// The project on a small file system of its own (tests run as root; elsewhere skipped).
class EngineDownloadOnFullDisk : public EngineDownload {
 protected:
  // Mounts over an empty folder inside the project and moves the store there. The archive's
  // temporary directory stays outside, so it is the store that runs out of space.
  void SetUp() override {
    fs::path mount_point = project.path() / "small";
    fs::create_directory(mount_point);
    // 1 MiB holds two of the usual builds of about 300 kB, so a staged build fits beside the
    // installed one, but a library of 3 MiB does not. Skipping here means the test body does not
    // run.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // Set only once the mount has succeeded. TearDown also runs after a skip, and the empty path
    // then tells it that there is nothing to unmount.
    m_mounted = mount_point;
    store_root = mount_point;
  }
  // Runs before the fixture's members are destroyed, so the mount is gone by the time project goes
  // away. MNT_DETACH takes it off the tree even if something in it is still in use.
  void TearDown() override {
    if (!m_mounted.empty()) ::umount2(m_mounted.c_str(), MNT_DETACH);
  }

 private:
  fs::path m_mounted;
};

TEST_F(EngineDownloadOnFullDisk, WriteThatDoesNotFitFailsAndKeepsTheOldEngine) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  ASSERT_TRUE(run("stable", "1.0.0", {"linux-amd64"}, false).result);
  const auto dir = platform_dir("1.0.0", "linux-amd64");
  const std::string old_exe = project.read(dir / "kivo");
  const std::string old_lib = project.read(dir / "lib/engine.so");
  const std::string meta_before = meta_text();

  // 3u << 20 is 3145728 bytes, three times the size of the mount, so the library cannot fit
  // whatever else is stored there.
  publish("1.0.0", "linux-amd64",
          {ArchiveEntry::directory("lib"), ArchiveEntry::file("kivo", "new"),
           ArchiveEntry::file("lib/engine.so", std::string(3u << 20, 'n'))});
  auto r = run("stable", "1.0.0", {"linux-amd64"}, false);
  ASSERT_FALSE(r.result);
  // The files are written by several threads: the one that meets the full disk first is named,
  // the large library or, when its thread filled the disk first, the small executable.
  const std::string error = r.result.error().full();
  EXPECT_TRUE(error == "Failed downloading linux-amd64: Could not write \"lib/engine.so\": No space left on device" ||
              error == "Failed downloading linux-amd64: Could not write \"kivo\": No space left on device")
      << error;
  ASSERT_EQ(r.started().size(), 1u);
  EXPECT_EQ(r.outcome(r.started()[0].task_id), TaskOutcome::failed(r.result.error().full()));
  EXPECT_EQ(project.read(dir / "kivo"), old_exe);
  EXPECT_EQ(project.read(dir / "lib/engine.so"), old_lib);
  EXPECT_EQ(meta_text(), meta_before);
  // The partly written new build was removed again, which also gives its space back.
  EXPECT_EQ(entries(store_root / ".kivo/engine/1.0.0"), std::vector<std::string>{"linux-amd64"});
  EXPECT_TRUE(entries(tmp.path()).empty());
}

// A record naming the new build that cannot be written, once the build is
// unpacked and waits beside the old one: meta.json names the old digest, and
// the old build must still be the one in place. The test holds the record's
// lock until the way in is set up (tests run as root, where mode bits are no
// obstacle: a read-only mount and a full file system are).
TEST_F(EngineDownloadOnFullDisk, RecordThatCannotBeWrittenKeepsTheOldEngine) {
  publish("1.0.0", "linux-amd64", native_build("one"));
  ASSERT_TRUE(run("stable", "1.0.0", {"linux-amd64"}, false).result);
  const fs::path engine_dir = store_root / ".kivo/engine";
  const fs::path version_dir = engine_dir / "1.0.0";
  const auto dir = platform_dir("1.0.0", "linux-amd64");
  const std::string meta_before = meta_text();

  // Tells that the new build is unpacked, by the prefix of the waiting folder's name. It is polled
  // from the callback thread while the request waits for the lock.
  auto staged = [&] {
    for (const auto& e : fs::directory_iterator(version_dir))
      if (e.path().filename().string().starts_with(".linux-amd64.ready-")) return true;
    return false;
  };
  // Flushing after each block brings the failure up at once instead of leaving it in the stream's
  // buffer, and the loop ends at the first block that does not fit. The empty path means there is
  // no mount to undo.
  auto fill_disk = [&] {
    std::ofstream filler(store_root / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
    return fs::path();
  };
  // .kivo/engine read-only while its version folder stays writable.
  auto read_only_engine_dir = [&] {
    // Binding a folder onto itself makes it a mount of its own, which can then be remounted
    // read-only without touching the rest. The version folder gets a second mount on top,
    // remounted without the read-only flag. The order matters, because a plain bind ignores flags
    // such as MS_RDONLY.
    if (::mount(engine_dir.c_str(), engine_dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return fs::path();
    ::mount(nullptr, engine_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    ::mount(version_dir.c_str(), version_dir.c_str(), nullptr, MS_BIND, nullptr);
    ::mount(nullptr, version_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
    return engine_dir;
  };
  struct Case {
    const char* name;
    std::function<fs::path()> break_record;  // gives a mount to undo
    std::string cause;
  } cases[] = {
      {"no space left", fill_disk, "No space left on device"},
      {"read-only .kivo/engine", read_only_engine_dir, "Read-only file system"},
  };
  // Raised before each use, so the cases publish "new 2" and "new 3". Each has a digest of its own
  // and is not skipped as current.
  int build = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.0.0", "linux-amd64", native_build("new " + std::to_string(++build)));
    const fs::path lock_path = engine_dir / "meta.json.lock";
    // flock belongs to the open file description, so this descriptor blocks the request's own one
    // even within the same process.
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    fs::path mounted;
    // The request can unpack while the lock is held but cannot store the record. Once the staged
    // folder appears, the disk is broken, and closing the only descriptor releases the lock. The
    // wait uses EXPECT because a failed ASSERT would leave the callback with the lock still held
    // and the request stuck.
    auto r = run("stable", "1.0.0", {"linux-amd64"}, false, [&](const TaskContext&) {
      EXPECT_TRUE(test::wait_for(staged)) << "the new build was never staged";
      mounted = c.break_record();
      ::close(lock);
    });
    // The inner mount goes first, as it sits on top of the other. Both must be gone before the
    // next case, which opens the lock file for writing in this folder.
    if (!mounted.empty()) {
      ::umount2(version_dir.c_str(), MNT_DETACH);
      ::umount2(mounted.c_str(), MNT_DETACH);
    }
    // Frees the space for the next case. Where no filler was written, remove only returns false.
    fs::remove(store_root / "filler");
    ASSERT_FALSE(r.result);
    // Only the system's reason is looked for, so the wording around it is left open.
    EXPECT_NE(r.result.error().full().find(c.cause), std::string::npos) << r.result.error().full();
    EXPECT_EQ(meta_text(), meta_before);
    EXPECT_EQ(project.read(dir / "kivo"), "#!/bin/sh\necho one\n");
    // The staged build was removed too, although it had been unpacked completely.
    EXPECT_EQ(entries(version_dir), std::vector<std::string>{"linux-amd64"});
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
  // Nothing was left that would make the next download skip the new build.
  ASSERT_TRUE(run("stable", "1.0.0", {"linux-amd64"}, false).result);
  // The manifest still lists the build of the last case, and with the disk in order again that one
  // gets installed.
  EXPECT_EQ(project.read(dir / "kivo"), "#!/bin/sh\necho new 3\n");
}

}  // namespace
}  // namespace kivo
