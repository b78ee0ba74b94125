// The engine version actions against the real services and the tests' loopback HTTP server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/actions/actions_fixture.hpp"
#include "service/platform.hpp"
#include "support/archive_builder.hpp"
#include "support/http_server.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;
using test::ActionsFixture;
using test::AppHarness;
using Lines = std::vector<std::string>;

// Bytes that do not compress, so an archive is as large as its content.
std::string noise(std::size_t size) {
  // The seed is fixed, so a given size yields the same bytes on each call and the archives' hashes
  // are repeatable.
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    // One step of the 32-bit xorshift generator. A nonzero state never turns into zero, so the
    // sequence can't collapse into compressible zero bytes. Each output byte is the low 8 bits of
    // the state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Gives each test a project on disk whose configuration names the loopback server as its manifest
// source and "stable" as its channel. Tests publish versions, open the project and drive the
// handlers. Publishing again during a test changes what the next fetch sees.
class EngineActions : public ::testing::Test {
 protected:
  EngineActions() {
    project = h.root.path() / "game";
    h.root.write("game/index.json", "{}");
    // The raw string is closed and reopened around the server's URL, since that is known only once
    // the server member exists.
    h.root.write("game/kivo.json", R"({"engine": {"cdnUrl": ")" + server.url("/versions.json") + R"(", "channel": "stable"}})");
    h.start();
    h.settle();
  }
  DevtoolApp& app() { return *h.app; }
  void open() {
    app().open_project(project);
    h.settle();
  }
  // Publish `version` of `channel` for the host and the web build; `body` is each archive's size in bytes.
  void publish(const std::string& channel, const std::string& version, std::size_t body = 100,
               std::optional<std::size_t> stall_after = std::nullopt) {
    // Creates the channel on first use. Publishing again moves "latest" but keeps the earlier
    // versions listed, so stable can hold 1.0.0 and 1.1.0 side by side.
    auto& ch = channels[channel];
    ch["latest"] = version;
    for (std::string platform : {std::string(k_host_platform), std::string("web-universal")}) {
      std::string bytes = kivo::test::make_tar({kivo::test::ArchiveEntry::file("kivo", noise(body), 0755)});
      std::string path = "/" + version + "/" + platform + ".tar.zst";
      kivo::test::Response r = kivo::test::bytes_response(bytes);
      // With no value the archive is sent without a stall. The cancellation test sets one to hold
      // a download open.
      r.stall_after = stall_after;
      r.chunk_size = 1024;
      server.serve(path, r);
      ch["versions"][version]["published_at"] = "2026-01-01T00:00:00Z";
      ch["versions"][version]["assets"][platform] = {
          {"url", server.url(path)}, {"sha256", kivo::test::sha256_hex(bytes)}, {"size", bytes.size()}};
    }
    // The manifest is served as a snapshot of `channels`, so it has to be written again after each
    // change.
    serve_manifest();
  }
  void serve_manifest() {
    json::Value doc = {{"schema_version", 2}, {"channels", channels}};
    server.serve_bytes("/versions.json", doc.dump());
  }
  // Returns whether the condition was met, so callers wrap it in `ASSERT_TRUE` and stop there
  // instead of checking a state that never came.
  bool until(const std::function<bool()>& done) { return h.drain_until(done); }
  std::size_t log_size() const { return h.log().size(); }
  // `from` must be an earlier `log_size()` result. A value beyond the current length would move
  // the iterator past the end.
  Lines log_from(std::size_t from) const {
    auto all = h.log();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  // Reads the record from disk, which lets a test compare the saved state with the one the app
  // holds in memory.
  std::string meta_text() const { return h.root.read(engine_meta_path(project)); }

  // Members are destroyed in reverse order: the app harness goes before the server it talks to,
  // and the proxy override goes last. Moving `h` above `server` would let the app outlive its
  // server.
  kivo::test::ScopedNoProxy no_proxy;
  kivo::test::LoopbackHttpServer server;
  AppHarness h;
  fs::path project;
  // Starts as an empty object because a default nlohmann value is null, and a manifest served
  // before anything is published would then say `null` for its channels.
  json::Value channels = json::Value::object();
};

// "nightly" is not published, so the selection moves to "alpha", whereas "stable" exists and is
// kept. In both cases the version becomes that channel's latest.
TEST_F(EngineActions, FetchIsBusyThenPicksTheChannel) {
  struct Case {
    std::string selected;
    std::string channel;
    std::string version;
  };
  publish("stable", "1.0.0");
  publish("alpha", "2.0.0-a");
  for (const auto& c : {Case{"nightly", "alpha", "2.0.0-a"}, Case{"stable", "stable", "1.0.0"}}) {
    SCOPED_TRACE(c.selected);
    // Without this the second round would find the manifest of the first and fetch nothing.
    app().engine.manifest.reset();
    open();
    app().download_channel = c.selected;
    auto lines = log_size();
    app().on_open_download_dialog_click();
    EXPECT_EQ(app().open_dialog, DialogKind::download_engine);
    EXPECT_TRUE(app().engine.busy);
    app().on_open_download_dialog_click();  // a fetch already running is not repeated
    ASSERT_TRUE(until([&] { return !app().engine.busy; }));
    EXPECT_EQ(log_from(lines), (Lines{"info: Fetching manifest: " + server.url("/versions.json"),
                                      "success: Fetched engine version manifest."}));
    EXPECT_EQ(app().download_channel, c.channel);
    EXPECT_EQ(app().download_version, c.version);
    ASSERT_TRUE(app().engine.manifest);
    app().on_open_download_dialog_click();  // a held manifest is not fetched again
    EXPECT_FALSE(app().engine.busy);
  }
  // Three clicks in each of two rounds, but one request per round: the click while busy and the
  // click with a held manifest send none.
  EXPECT_EQ(server.request_count("/versions.json"), 2u);
}

// With no channel to choose from, even an unknown selection such as "beta" becomes "stable", and
// no version is selected.
TEST_F(EngineActions, ManifestWithoutChannelsFallsBackToStable) {
  serve_manifest();
  open();
  app().download_channel = "beta";
  app().fetch_engine_manifest();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  EXPECT_EQ(app().download_channel, "stable");
  EXPECT_FALSE(app().download_version);
}

TEST_F(EngineActions, FailedFetchClearsBusyAndRecordsTheError) {
  open();
  // Replaces the manifest route after the project is open, so the fetch started by the dialog is
  // the one that meets the 404.
  server.serve_bytes("/versions.json", "nope", 404);
  auto lines = log_size();
  app().on_open_download_dialog_click();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  ASSERT_TRUE(app().engine.error);
  // The logged line and `engine.error` must carry the same text.
  EXPECT_EQ(log_from(lines).back(), "error: " + *app().engine.error);
  EXPECT_NE(app().engine.error->find("404"), std::string::npos) << *app().engine.error;
  app().on_open_download_dialog_click();  // the dialog can fetch again
  EXPECT_TRUE(app().engine.busy);
  // Waits for the second fetch too, so the test does not end with a request in flight.
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
}

// Uses the fake services, because a dropped call is an abnormal end that the real HTTP server
// can't stand in for. If busy stayed set after it, the dialog could not fetch again.
TEST(EngineActionsFault, AbnormalFetchAlsoClearsBusy) {
  ActionsFixture f;
  f.app().on_open_download_dialog_click();
  EXPECT_TRUE(f.app().engine.busy);
  f.until([&] { return f.fake->manifests.count() == 1; });
  auto lines = f.log_size();
  { auto dropped = f.fake->manifests.take(); }
  f.until([&] { return !f.app().engine.busy; });
  EXPECT_EQ(f.log_from(lines), Lines{"error: Task panic: the fake dropped the call"});
  f.app().on_open_download_dialog_click();
  EXPECT_TRUE(f.app().engine.busy);
  f.until([&] { return f.fake->manifests.count() == 2; });
  // An empty manifest is enough to end the second fetch. The gate counts in total, hence the wait
  // for 2 above.
  f.fake->manifests.take().reply.send(VersionsJson{2, {}});
  f.until([&] { return !f.app().engine.busy; });
}

// Each case leaves out exactly one requirement and expects that requirement's warning. A refused
// submit still closes the dialog and the popup, and it starts no task.
TEST_F(EngineActions, DownloadSubmitChecks) {
  struct Case {
    bool project;
    bool manifest;
    bool version;
    bool platforms;
    std::string line;
  };
  publish("stable", "1.0.0");
  for (const auto& c : {Case{false, true, true, true, "warn: Open a project first."},
                        Case{true, false, true, true, "warn: Fetch version manifest first."},
                        Case{true, true, false, true, "warn: Select a version first."},
                        Case{true, true, true, false, "warn: Select at least one platform."}}) {
    SCOPED_TRACE(c.line);
    // A separate harness for each case, so that a project, manifest or version set in one can't
    // satisfy a check in the next.
    AppHarness local;
    local.start();
    local.settle();
    DevtoolApp& a = *local.app;
    if (c.project) {
      a.open_project(project);
      local.settle();
    }
    // This manifest has no channels, yet the later cases get past the manifest check: it asks
    // whether one is held, not whether it contains the chosen version.
    if (c.manifest) a.engine.manifest = VersionsJson{2, {}};
    if (c.version) a.download_version = "1.0.0";
    if (!c.platforms) a.download_platforms.clear();
    a.open_dialog = DialogKind::download_engine;
    a.open_popup = popup::download_version;
    auto lines = local.log().size();
    a.on_download_version_submit_click();
    EXPECT_EQ(a.open_dialog, DialogKind::none);
    EXPECT_EQ(a.open_popup, popup::none);
    auto log = local.log();
    EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end()), Lines{c.line});
    EXPECT_FALSE(a.active_task_id());
  }
}

TEST_F(EngineActions, DownloadReportsProgressThenReloadsTheRecord) {
  // Incompressible content of 200000 bytes keeps the archive large, so the transfer spans many
  // 1024-byte chunks and has progress to report.
  publish("stable", "1.0.0", 200000);
  open();
  app().fetch_engine_manifest();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  app().download_platforms = {std::string(k_host_platform), "web-universal"};
  app().on_download_version_submit_click();
  EXPECT_EQ(app().active_task_label, "Downloading 1.0.0...");
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  EXPECT_EQ(h.log().back(), "success: Engine download completed.");
  ASSERT_TRUE(app().engine.meta.active);
  EXPECT_EQ(app().engine.meta.active->version, "1.0.0");
  EXPECT_EQ(app().engine.meta.downloads.at("1.0.0").platforms.size(), 2u);
  // One sub-task per platform reached the task list, each with its progress.
  std::size_t with_progress = 0;
  for (const auto& [id, record] : app().tasks.records)
    if (record.done > 0 && record.kind == TaskKind::engine_download) ++with_progress;
  EXPECT_EQ(with_progress, 2u);
  // The archive's single entry, `kivo`, is unpacked under the version and then the platform, which
  // keeps several builds of one version apart.
  EXPECT_TRUE(fs::exists(project / ".kivo/engine/1.0.0/web-universal/kivo"));
}

TEST_F(EngineActions, CancelMidDownload) {
  // The stall point of 4096 lies far below the archive's size, so the download can't complete
  // before the cancel is sent.
  publish("stable", "1.0.0", 200000, 4096);
  open();
  app().fetch_engine_manifest();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  app().on_download_version_submit_click();
  // Progress shows that the transfer has begun. Cancelling earlier would not test an interrupted
  // download.
  ASSERT_TRUE(until([&] { return app().active_task_progress.has_value(); }));
  app().on_cancel_task_click();
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  // Released only after the task has ended, which shows that the cancel itself broke the wait and
  // not the server resuming.
  server.release_stalls();
  auto log = h.log();
  EXPECT_EQ(log[log.size() - 2], "warn: Cancellation requested...");
  EXPECT_EQ(log.back(), "error: Failed downloading " + std::string(k_host_platform) + ": Download cancelled.");
  EXPECT_FALSE(app().engine.meta.active);
  // An interrupted download must leave no record file, or the next load would list an engine that
  // isn't complete.
  EXPECT_FALSE(fs::exists(engine_meta_path(project)));
}

TEST_F(EngineActions, UpdateFollowsTheActiveChannel) {
  publish("stable", "1.0.0");
  publish("alpha", "2.0.0");
  open();
  // Held on "alpha": the update follows the active engine, not the configuration's "stable".
  app().download_channel = "alpha";
  app().fetch_engine_manifest();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  app().on_download_version_submit_click();
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  // Published after the manifest was fetched, so the one the app holds still names 2.0.0. The
  // update has to fetch a new one to find 2.1.0.
  publish("alpha", "2.1.0");
  app().on_update_engine_click();
  EXPECT_EQ(app().active_task_label, "Updating channel alpha...");
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  EXPECT_EQ(h.log().back(), "success: Updated engine to 2.1.0.");
  EXPECT_EQ(app().engine.meta.active->version, "2.1.0");
  EXPECT_EQ(app().engine.meta.active->channel, "alpha");
  // Both published builds are recorded for the new version, although this test sets no platform
  // list of its own.
  EXPECT_EQ(app().engine.meta.downloads.at("2.1.0").platforms.size(), 2u);
  EXPECT_EQ(app().engine.manifest->channels.at("alpha").latest, "2.1.0");
}

// No engine is active here, so the channel comes from the project's configuration: "stable", which
// the server does not list. The failed update leaves the manifest unset.
TEST_F(EngineActions, UpdateOfAMissingChannel) {
  publish("alpha", "2.0.0");
  open();
  auto lines = log_size();
  app().on_update_engine_click();
  EXPECT_EQ(app().active_task_label, "Updating channel stable...");
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  EXPECT_EQ(log_from(lines).back(), "error: Channel \"stable\" not found.");
  EXPECT_FALSE(app().engine.manifest);
}

TEST_F(EngineActions, ActivateRewritesTheRecord) {
  publish("stable", "1.0.0");
  open();
  auto lines = log_size();
  app().on_activate_version_click("1.0.0");
  // Compared without waiting, because activation is a plain call that returns its result and not a
  // background task.
  EXPECT_EQ(log_from(lines), Lines{"error: No engine versions downloaded yet. Run \"kivo-devtool download\" first."});
  app().fetch_engine_manifest();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  app().on_download_version_submit_click();
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  publish("stable", "1.1.0");
  // Clears the held manifest, which knows only 1.0.0, so that the next fetch and submit pick up
  // 1.1.0.
  app().engine.manifest.reset();
  app().fetch_engine_manifest();
  ASSERT_TRUE(until([&] { return !app().engine.busy; }));
  app().on_download_version_submit_click();
  ASSERT_TRUE(until([&] { return !app().active_task_id(); }));
  ASSERT_EQ(app().engine.meta.active->version, "1.1.0");

  lines = log_size();
  app().on_activate_version_click("1.0.0");
  EXPECT_EQ(log_from(lines), Lines{"success: Switched active engine version to 1.0.0."});
  EXPECT_EQ(app().engine.meta.active->version, "1.0.0");
  // The switch has to reach the file as well as the app's copy, or it would be lost when the
  // project is opened again.
  EXPECT_EQ(json::Value::parse(meta_text())["active"]["version"], "1.0.0");
  app().on_activate_version_click("9.9.9");
  EXPECT_EQ(h.log().back(), "error: Version \"9.9.9\" is not downloaded.");
  // A version that was not downloaded is refused and the active one stays as it was.
  EXPECT_EQ(app().engine.meta.active->version, "1.0.0");
}

}  // namespace
}  // namespace kivo::gui
