// The download, update and switch commands, run through the built binary in a
// project folder against the loopback release server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <nlohmann/json.hpp>

#include "../ui/probe_session.hpp"
#include "service/engine/manifest.hpp"
#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/util/process.hpp"
#include "support/archive_builder.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

using test::ArchiveEntry;
using test::TempDir;
namespace fs = std::filesystem;

// Held as a std::string so that the tests can join it to literals and put it in argument lists.
const std::string k_host(k_host_platform);

// Writes the manifest as the server hands it out. ordered_json keeps keys in the order they are
// inserted, so the text follows the iteration order of the maps in `doc`, and the same document
// gives the same bytes.
std::string manifest_text(const VersionsJson& doc) {
  nlohmann::ordered_json root;
  root["schema_version"] = doc.schema_version;
  root["channels"] = nlohmann::ordered_json::object();
  for (const auto& [name, ch] : doc.channels) {
    nlohmann::ordered_json c;
    c["latest"] = ch.latest;
    c["versions"] = nlohmann::ordered_json::object();
    for (const auto& [v, entry] : ch.versions) {
      nlohmann::ordered_json e;
      e["published_at"] = entry.published_at;
      e["assets"] = nlohmann::ordered_json::object();
      for (const auto& [id, a] : entry.assets) e["assets"][id] = {{"url", a.url}, {"sha256", a.sha256}, {"size", a.size}};
      c["versions"][v] = e;
    }
    root["channels"][name] = c;
  }
  return root.dump(2);
}

// Gives each test a project, a temporary folder, a home and a release server of its own. Tests
// publish builds into `manifest`, run the binary, then look at three things: the files under
// .kivo, the record read by meta(), and the requests the server counted.
class EngineCommands : public ::testing::Test {
 protected:
  // index.json is what marks the folder as a project, and kivo.json points the binary at the
  // loopback server instead of its usual source. Writing assets/.keep creates the subfolder that
  // devtool() uses as its working directory.
  EngineCommands() {
    project.write("index.json", "{}\n");
    project.write("kivo.json", "{\"engine\": {\"cdnUrl\": \"" + server.url("/releases/versions.json") + "\"}}\n");
    project.write("assets/.keep", "");
  }

  // Serve an archive of `entries` as `version`/`platform` and list it.
  AssetInfo publish(const std::string& version, const std::string& platform, const std::vector<ArchiveEntry>& entries,
                    const std::string& published = "2024-06-01T12:00:00Z", const std::string& channel = "stable") {
    std::string bytes = test::make_tar(entries);
    // The serial number gives each build a path of its own, even when the same version and
    // platform are published again. Request counts can then tell a rebuilt archive from the one it
    // replaced.
    std::string path = "/files/" + version + "/" + platform + "-" + std::to_string(++m_serial) + ".tar.zst";
    server.serve_bytes(path, bytes);
    AssetInfo asset{server.url(path), test::sha256_hex(bytes), bytes.size()};
    auto& ch = manifest.channels[channel];
    // The version published last becomes the channel's latest, so the order of publish calls
    // matters. A test that wants an older latest sets it afterwards and calls serve_manifest()
    // again.
    ch.latest = version;
    ch.versions[version].published_at = published;
    // Publishing a platform again replaces its listing but keeps the version's other platforms.
    // That is how tests present a rebuilt archive under an unchanged version number.
    ch.versions[version].assets[platform] = asset;
    serve_manifest();
    return asset;
  }
  // Must be called after any direct edit of `manifest`. The server holds a text rendered earlier
  // and does not see changes to the object.
  void serve_manifest() { server.serve_bytes("/releases/versions.json", manifest_text(manifest)); }

  // Runs the binary to its end and returns its output. The proxy variables are removed so that
  // requests to the loopback server go there directly, and TMPDIR is the fixture's own folder so
  // that tmp_entries() counts only what these runs leave.
  test::ProgramResult devtool(const std::vector<std::string>& args) {
    test::ProgramOptions options;
    options.cwd = project.path() / "assets";  // the project is found from below its root
    options.env = {{"TMPDIR", tmp.path().string()}, {"HOME", home.path().string()}};
    options.unset = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    return test::run_program(KIVO_DEVTOOL_BIN, args, options);
  }

  // `download` of 1.0.0 for the host as a child of its own, for a test that stops it midway.
  Result<process::Child> spawn_download() const {
    // Unlike devtool(), this does not unset the proxy variables, so the tests that call it create
    // a ScopedNoProxy first. The child's output is discarded, and the caller has to wait for the
    // child.
    process::Command cmd(KIVO_DEVTOOL_BIN, {"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host});
    cmd.cwd = project.path();
    cmd.out = process::Stdio::null;
    cmd.err = process::Stdio::null;
    cmd.set_env("TMPDIR", tmp.path().string());
    cmd.set_env("HOME", home.path().string());
    return process::Child::spawn(cmd);
  }

  fs::path platform_dir(const std::string& version, const std::string& platform) const {
    return project.path() / ".kivo/engine" / version / platform;
  }
  fs::path meta_path() const { return engine_meta_path(project.path()); }
  // A record that cannot be loaded reads as an empty one. A check on `active` or `downloads` then
  // fails as an ordinary mismatch.
  EngineMeta meta() const { return load_engine_meta(meta_path()).value_or(EngineMeta{}); }
  // Counts direct children only: a folder counts as one entry, whatever it holds.
  std::size_t tmp_entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()));
  }
  // The lines of `text`, sorted, for output whose platform lines interleave.
  static std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A last line without a newline is kept: for "b\na", find returns npos for the second line,
    // substr takes the rest and `at` jumps to the end. Text that ends in a newline adds no empty
    // line.
    while (at < text.size()) {
      auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The constructor body uses both `project` and `server`, which works because members are built
  // before the body runs. They are destroyed in reverse order, so the server goes before the
  // folders do.
  TempDir project;
  TempDir tmp;
  TempDir home;
  test::LoopbackHttpServer server;
  // The test's own copy of what is on offer. It grows with each publish call and may be edited
  // directly before serve_manifest().
  VersionsJson manifest{2, {}};

 private:
  int m_serial = 0;
};

// The executable is a shell script that prints the marker, so a test can tell builds apart by
// reading the file or by running it. The marker is in the library too, so both files differ
// between builds.
std::vector<ArchiveEntry> native_build(const std::string& marker) {
  return {ArchiveEntry::file("kivo", "#!/bin/sh\necho " + marker + "\n", 0755),
          ArchiveEntry::file("lib/engine.so", std::string(100000, 'e') + marker)};
}

// With channel, version and platforms all given, nothing is left to ask. Messages go to the error
// stream and standard output stays empty.
TEST_F(EngineCommands, DownloadFetchesTwoPlatformsWithoutQuestions) {
  auto native = publish("1.0.0", k_host, native_build("one"));
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "<html>")});
  auto r = devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host, "--platform",
                    "web-universal"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The two platforms' "Extracting" lines may come in either order, so both sides are sorted
  // before the comparison. The two checks after it pin what sorting hides: the manifest line comes
  // first and the success line last.
  EXPECT_EQ(sorted_lines(r.err),
            sorted_lines("info: Fetching engine version manifest...\n"
                         "info: Extracting to " + platform_dir("1.0.0", k_host).string() + "\n"
                         "info: Extracting to " + platform_dir("1.0.0", "web-universal").string() + "\n"
                         "success: Downloaded 1.0.0 (" + k_host + ", web-universal)\n"));
  EXPECT_TRUE(r.err.starts_with("info: Fetching engine version manifest...\n"));
  EXPECT_TRUE(r.err.ends_with("success: Downloaded 1.0.0 (" + k_host + ", web-universal)\n"));
  EXPECT_EQ(project.read(platform_dir("1.0.0", "web-universal") / "index.html"), "<html>");
  EXPECT_TRUE(fs::exists(platform_dir("1.0.0", k_host) / "lib/engine.so"));
  auto m = meta();
  // The command had no --activate. The version becomes active because the project had no active
  // engine before.
  EXPECT_EQ(m.active, (ActiveEngine{"1.0.0", "stable"}));
  EXPECT_EQ(m.downloads.at("1.0.0").platforms.at(k_host).sha256, native.sha256);
  EXPECT_EQ(tmp_entries(), 0u);

  // Every request carried exactly the two no-cache headers.
  auto requests = server.requests();
  // One request for the manifest and one for each of the two archives.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& req : requests) {
    SCOPED_TRACE(req.target);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("Cache-Control"), "no-cache, no-store, max-age=0");
    EXPECT_EQ(req.header("Pragma"), "no-cache");
    // The sum catches a header sent twice, which the value checks above might miss: one of each
    // gives 2, a repeated one gives 3.
    EXPECT_EQ(req.header_count("Cache-Control") + req.header_count("Pragma"), 2u);
  }
  EXPECT_EQ(server.request_count("/releases/versions.json"), 1u);
}

// A digest listed in capitals must still match the archive's bytes, and the record keeps it as
// listed. The second run then compares the record with the same listing and finds nothing to
// fetch.
TEST_F(EngineCommands, DownloadVerifiesUpperCaseDigestAndSkipsWhatIsCurrent) {
  auto web = publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  std::string upper = web.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Changes only the spelling of the digest. The archive on the server stays as published, so the
  // download succeeds only if case is ignored in the check.
  manifest.channels["stable"].versions["1.0.0"].assets["web-universal"].sha256 = upper;
  serve_manifest();
  const std::vector<std::string> args{"download", "--channel", "stable", "--version", "1.0.0", "--platform",
                                      "web-universal"};
  auto first = devtool(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(meta().downloads.at("1.0.0").platforms.at("web-universal").sha256, upper);
  // Kept to show that a skipped platform's record is left alone: a rewritten one would be expected
  // to carry a new time.
  const auto recorded_at = meta().downloads.at("1.0.0").platforms.at("web-universal").downloaded_at;

  auto second = devtool(args);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // No "Extracting" line here, which shows that the platform was neither fetched nor unpacked,
  // though the success line still names it.
  EXPECT_EQ(second.err, "info: Fetching engine version manifest...\nsuccess: Downloaded 1.0.0 (web-universal)\n");
  EXPECT_EQ(server.requests().size(), 3u);  // two manifests, one archive
  EXPECT_EQ(meta().downloads.at("1.0.0").platforms.at("web-universal").downloaded_at, recorded_at);
}

// Starts from a working host build, then makes both platforms fail in different ways: one archive
// arrives with the wrong digest, the other does not arrive at all. In both cases the old build and
// its record must survive.
TEST_F(EngineCommands, FailedDownloadLeavesTheStoreByteForByte) {
  publish("1.0.0", k_host, native_build("one"));
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  ASSERT_EQ(devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host}).exit_code, 0);
  const std::string meta_before = project.read(meta_path());

  // The new archive is served intact, and only its listed digest is then overwritten. The error
  // can therefore name the real digest of "two" as the actual one.
  auto rebuilt = publish("1.0.0", k_host, native_build("two"));
  const std::string wrong(64, 'f');
  manifest.channels["stable"].versions["1.0.0"].assets[k_host].sha256 = wrong;
  manifest.channels["stable"].versions["1.0.0"].assets["web-universal"].url = server.url("/files/missing.tar.zst");
  serve_manifest();
  struct Case {
    std::string platform, error;
  } cases[] = {
      {k_host, "error: Failed downloading " + k_host + ": SHA-256 mismatch!\n  Expected: " + wrong +
                   "\n  Actual:   " + rebuilt.sha256 + "\n"},
      {"web-universal", "error: Failed downloading web-universal: Download failed for " +
                            server.url("/files/missing.tar.zst") + ": http status: 404\n"},
  };
  // The cases share one store, so the second also runs after the first one's failure. The same
  // checks follow each, with the host build still reading "one" although "two" was offered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    auto r = devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", c.platform});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
    EXPECT_EQ(project.read(meta_path()), meta_before);
    EXPECT_EQ(project.read(platform_dir("1.0.0", k_host) / "kivo"), "#!/bin/sh\necho one\n");
    EXPECT_FALSE(fs::exists(platform_dir("1.0.0", "web-universal")));
    // Nothing half-made beside the platform directories, nothing left in the temporary directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(platform_dir("1.0.0", k_host).parent_path()), fs::directory_iterator()),
              1);
    EXPECT_EQ(tmp_entries(), 0u);
  }
}

// Entry names that point outside the platform folder do not make the command fail. The ordinary
// entry is still unpacked, and the absolute name ends up below the platform folder, as
// etc/kivo-test.txt, instead of at the root of the file system.
TEST_F(EngineCommands, DownloadKeepsArchiveEntriesInside) {
  publish("1.0.0", "web-universal",
          {ArchiveEntry::file("../outside.txt", "x"), ArchiveEntry::file("/etc/kivo-test.txt", "abs"),
           ArchiveEntry::file("a/../../up.txt", "x"), ArchiveEntry::file("index.html", "ok")});
  auto r = devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", "web-universal"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto dir = platform_dir("1.0.0", "web-universal");
  EXPECT_EQ(project.read(dir / "index.html"), "ok");
  EXPECT_EQ(project.read(dir / "etc/kivo-test.txt"), "abs");
  EXPECT_FALSE(fs::exists("/etc/kivo-test.txt"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(dir.parent_path().parent_path() / "up.txt"));
}

// Three runs cover the rule. The first version becomes active because nothing was, the second is
// stored but not activated, and the third activates it through --activate without fetching it
// again.
TEST_F(EngineCommands, NonInteractiveDownloadActivatesOnlyWhenAskedOrNothingIsActive) {
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "1")});
  auto newer = publish("1.1.0", "web-universal", {ArchiveEntry::file("index.html", "2")});
  ASSERT_EQ(devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", "web-universal"}).exit_code,
            0);
  ASSERT_EQ(meta().active, (ActiveEngine{"1.0.0", "stable"}));

  auto kept = devtool({"download", "--channel", "stable", "--version", "1.1.0", "--platform", "web-universal"});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(meta().active, (ActiveEngine{"1.0.0", "stable"}));
  EXPECT_TRUE(meta().downloads.contains("1.1.0"));

  // A platform named twice is passed on twice, and an already current one is not fetched again.
  auto asked = devtool({"download", "--channel", "stable", "--version", "1.1.0", "--platform", "web-universal",
                        "--platform", "web-universal", "--activate"});
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_TRUE(asked.err.ends_with("success: Downloaded 1.1.0 (web-universal, web-universal)\n")) << asked.err;
  EXPECT_EQ(meta().active, (ActiveEngine{"1.1.0", "stable"}));
  // The server counts requests by path, so the base URL is cut off the front of the asset's URL.
  // The count of 1 belongs to the earlier run that stored 1.1.0.
  EXPECT_EQ(server.request_count(newer.url.substr(server.base_url().size())), 1u);
}

// Each of the first three cases supplies one more option than the one before, so the run stops at
// the next question: channel, then version, then platforms. The others pass a value that the
// manifest does not list.
TEST_F(EngineCommands, NonInteractiveDownloadNamesWhatToPass) {
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"download"}, "Interactive selection required for \"Select engine channel\". Pass the option via CLI arguments."},
      {{"download", "--channel", "stable"},
       "Interactive selection required for \"Select engine version\". Pass the option via CLI arguments."},
      {{"download", "--channel", "stable", "--version", "1.0.0"},
       "Interactive selection required for \"Select platforms to download (Space to toggle, Enter to confirm)\". "
       "Pass options via CLI arguments."},
      {{"download", "--channel", "beta"}, "Channel \"beta\" not found."},
      {{"download", "--channel", "stable", "--version", "2.0"}, "Version \"2.0\" not found."},
      {{"download", "--channel", "stable", "--version", "1.0.0", "--platform", "linux-riscv"},
       "No asset for platform \"linux-riscv\" in 1.0.0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = devtool(c.args);
    EXPECT_EQ(r.exit_code, 1);
    // The whole error stream is compared, so the test also shows that the manifest is fetched
    // before any option is judged.
    EXPECT_EQ(r.err, "info: Fetching engine version manifest...\nerror: " + c.error + "\n");
  }
  // None of the refused runs may create the engine folder, not even an empty one.
  EXPECT_FALSE(fs::exists(project.path() / ".kivo"));

  // Without index.json the project is not found from the assets folder upwards. That error comes
  // before the manifest is fetched, so the "Fetching" line is missing from the expected text.
  fs::remove(project.path() / "index.json");
  auto none = devtool({"download"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err,
            "error: Could not locate a Kivo project (no index.json found).\n"
            "Make sure you are running this command inside a Kivo project directory.\n");
}

// Goes through update in its three outcomes: refused for want of confirmation, carried out with
// -y, and nothing left to do.
TEST_F(EngineCommands, UpdateMovesToTheLatestVersion) {
  publish("1.0.0", k_host, native_build("one"), "2024-01-01T00:00:00Z");
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "1")}, "2024-01-01T00:00:00Z");
  ASSERT_EQ(devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host, "--platform",
                     "web-universal"})
                .exit_code,
            0);
  // Published only after 1.0.0 is installed, since publishing makes a version the latest. Both
  // platforms are offered because update brings in the host build and the web build.
  publish("1.1.0", k_host, native_build("two"), "2024-02-01T00:00:00Z");
  publish("1.1.0", "web-universal", {ArchiveEntry::file("index.html", "2")}, "2024-02-01T00:00:00Z");

  auto refused = devtool({"update"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.ends_with("error: Confirmation required. Re-run with --yes (-y) in non-interactive mode.\n"));
  // The refusal must leave the old version active, although the newer one has already been found
  // in the manifest.
  EXPECT_EQ(meta().active->version, "1.0.0");

  auto r = devtool({"update", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Shared with the last run below, which prints the same two lines before it finds that there is
  // nothing to do.
  const std::string head = "info: Channel: stable  ·  CDN: " + server.url("/releases/versions.json") +
                           "\ninfo: Fetching engine version manifest...\n";
  // The result lines name the host first and then the web build. Only the beginning and the end of
  // the output are compared, as the lines between them come from parallel work.
  const std::string tail = "info: " + k_host + ": " + platform_dir("1.1.0", k_host).string() + "\n" +
                           "info: web-universal: " + platform_dir("1.1.0", "web-universal").string() + "\n" +
                           "success: Engine updated to 1.1.0!\n";
  EXPECT_TRUE(r.err.starts_with(head)) << r.err;
  EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
  EXPECT_EQ(meta().active, (ActiveEngine{"1.1.0", "stable"}));
  EXPECT_EQ(project.read(platform_dir("1.1.0", "web-universal") / "index.html"), "2");

  // Without -y this run still succeeds, because confirmation is asked for only when there is
  // something to change.
  auto again = devtool({"update"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.err, head + "success: Engine is already up to date (1.1.0).\n");
}

// Ctrl+C (or SIGTERM) to the real binary while it downloads or unpacks: the
// command ends with 130 and leaves neither temporary files nor hidden folders,
// and the engine it was replacing stays as it was.
TEST_F(EngineCommands, InterruptedDownloadLeavesNothingBehind) {
  using namespace std::chrono_literals;
  // Needed for spawn_download(), which passes the environment on with its proxy variables. It has
  // to be in place before the child starts.
  test::ScopedNoProxy no_proxy;
  publish("1.0.0", k_host, native_build("one"));
  ASSERT_EQ(devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host}).exit_code, 0);
  const fs::path version_dir = project.path() / ".kivo/engine/1.0.0";
  const std::string meta_before = project.read(meta_path());
  // Names that begin with a dot are the command's working folders beside the platform folders.
  // Their appearance shows that unpacking has begun, and their absence that it was cleaned up.
  auto hidden_entries = [&](const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
    return names;
  };

  // Ten thousand files of 4096 bytes spread over 100 folders, so that half of the archive already
  // holds plenty to write out. File 1234, for example, becomes data/34/1234.
  std::vector<ArchiveEntry> many_files;
  for (int i = 0; i < 10000; ++i)
    many_files.push_back(ArchiveEntry::file("data/" + std::to_string(i % 100) + "/" + std::to_string(i), std::string(4096, 'z')));
  // The server stops sending after a part of the archive until the signal
  // has had its effect, so that the moment lasts however slowly the command
  // runs: while downloading, a body that is no archive; while unpacking, the
  // first half of a real one, which the unpacking has begun to write out.
  const std::string half_unpacked = test::make_tar(many_files);
  struct Case {
    const char* name;
    int signal;
    bool unpacking;
    // Polled until it is true, and only then is the signal sent. This ties the signal to something
    // visible on disk instead of to a fixed delay.
    std::function<bool()> moment;
  } cases[] = {
      {"SIGINT while downloading", SIGINT, false, [&] { return tmp_entries() > 0; }},
      {"SIGTERM while downloading", SIGTERM, false, [&] { return tmp_entries() > 0; }},
      {"SIGINT while unpacking", SIGINT, true, [&] { return !hidden_entries(version_dir).empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = publish("1.0.0", k_host, c.unpacking ? many_files : native_build(c.name));
    // Replaces the body that publish has just put at this path, while the manifest keeps the
    // listing of the published build. The digest is of no matter here, since the transfer stops
    // halfway.
    test::Response stalled = test::bytes_response(c.unpacking ? half_unpacked : std::string(4u << 20, 's'));
    stalled.stall_after = stalled.body.size() / 2;
    server.serve(asset.url.substr(server.base_url().size()), stalled);
    auto child = spawn_download();
    ASSERT_TRUE(child) << child.error().full();
    ASSERT_TRUE(test::wait_for(c.moment)) << "the moment never came";
    ::kill(child->pid(), c.signal);
    // Taken after the signal is sent, so the limit below covers only the time the command needs to
    // clean up and exit.
    auto sent = std::chrono::steady_clock::now();
    auto status = child->wait_blocking();
    // Released only once the child has ended. If the body went on earlier, the download could
    // finish or fail by itself and the signal would no longer be what ended it.
    server.release_stalls();
    ASSERT_TRUE(status);
    // SIGTERM is expected to give 130 as well, not the 143 (128 + 15) that shells report for a
    // process it kills.
    EXPECT_EQ(status->code, std::optional<int>(130));
    // The body is still stalled at this point, so a command that waited for more data before it
    // stopped would exceed this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    EXPECT_EQ(tmp_entries(), 0u);
    EXPECT_TRUE(hidden_entries(version_dir).empty());
    EXPECT_EQ(project.read(meta_path()), meta_before);
    // The first build, "one", must still be in place in all three cases, though each offered a
    // different build for the same version.
    EXPECT_EQ(project.read(platform_dir("1.0.0", k_host) / "kivo"), "#!/bin/sh\necho one\n");
  }
}

// Hidden folders that killed runs left beside a version's platform folders go
// with the next download of that version; a live run's folder stays.
TEST_F(EngineCommands, DownloadRemovesWhatKilledRunsLeft) {
  publish("1.0.0", k_host, native_build("one"));
  const fs::path version_dir = project.path() / ".kivo/engine/1.0.0";
  // Covers an unpacking folder and a replaced build of the host, and an unpacking folder of
  // another platform: downloading the host clears all three. The fourth has the same form as the
  // first, and only the lock taken below tells it apart.
  for (const std::string& name : {"." + k_host + ".extract-1", "." + k_host + ".old-2", std::string(".web-universal.extract-3"),
                                   "." + k_host + ".extract-live"})
    project.write(version_dir / name / "big.bin", "left");
  // A run still at work holds its folder's lock.
  const fs::path live = version_dir / ("." + k_host + ".extract-live");
  // flock works on a descriptor of a directory opened for reading, so the folder itself is the
  // lock. The lock lasts until the descriptor is closed, which is why that happens only after the
  // command has run.
  int fd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto r = devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host});
  ::close(fd);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(version_dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // A dot sorts before letters, so the folder that is still locked comes first and the new build
  // second.
  EXPECT_EQ(names, (std::vector<std::string>{"." + k_host + ".extract-live", k_host}));
}

// A download killed outright leaves its temporary archive's folder in the
// temporary folder (and its unpacking folder in the store); the next download
// removes both, but not the folder that a live run still holds.
TEST_F(EngineCommands, KilledDownloadsTemporaryArchiveGoesWithTheNextDownload) {
  using namespace std::chrono_literals;
  test::ScopedNoProxy no_proxy;
  auto asset = publish("1.0.0", k_host, native_build("one"));
  test::Response stalled = test::bytes_response(std::string(4u << 20, 's'));
  // The server sends 1 MiB of the 4 MiB and then stops, so the child stays in the middle of its
  // download until it is killed.
  stalled.stall_after = 1u << 20;
  server.serve(asset.url.substr(server.base_url().size()), stalled);
  auto child = spawn_download();
  ASSERT_TRUE(child) << child.error().full();
  auto tmp_names = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Killed once the stalled body has reached the temporary archive.
  auto has_stalled = [&] {
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
      if (e.is_regular_file() && e.file_size() >= (1u << 20)) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_for(has_stalled));
  ::kill(child->pid(), SIGKILL);
  // Waits for the child to be gone before looking at what it left. Its locks are released when its
  // descriptors close, so the next run can tell this folder from one in use.
  ASSERT_TRUE(child->wait_blocking());
  server.release_stalls();
  const auto left = tmp_names();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("kivo-engine-") && fs::is_directory(tmp.path() / left[0])) << left[0];

  // The temporary folder of a run still at work is held by it.
  const fs::path live = tmp.path() / "kivo-engine-live";
  // Mimics the folder of a second run, with a part file inside. The lock is taken on the folder,
  // not on the file.
  tmp.write(live / ".kivo-engine.tar.zst.part-live", "in use");
  int fd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Gets a new path on the server, so the next download is not held up by the stalled reply of the
  // first one.
  publish("1.0.0", k_host, native_build("two"));
  auto r = devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host});
  ::close(fd);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The killed run's folder is gone, the new run's own folder is gone too, and only the locked one
  // remains.
  EXPECT_EQ(tmp_names(), std::vector<std::string>{live.filename().string()});
  EXPECT_EQ(project.read(platform_dir("1.0.0", k_host) / "kivo"), "#!/bin/sh\necho two\n");
  for (const auto& e : fs::directory_iterator(project.path() / ".kivo/engine/1.0.0"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

// A download killed outright around its record: before the record is written
// the old build stays with its record; once it is written the staged build is
// swapped in by the next download, which then has nothing to fetch. The moments
// are made by holding the record's lock, then the version folder's lock.
TEST_F(EngineCommands, DownloadKilledAroundItsRecordKeepsRecordAndBuildTogether) {
  using namespace std::chrono_literals;
  test::ScopedNoProxy no_proxy;
  publish("1.0.0", k_host, native_build("one"));
  ASSERT_EQ(devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host}).exit_code, 0);
  const fs::path engine_dir = project.path() / ".kivo/engine";
  const fs::path version_dir = engine_dir / "1.0.0";
  auto hidden_entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(version_dir))
      if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
    return names;
  };
  auto recorded_digest = [&] { return meta().downloads.at("1.0.0").platforms.at(k_host).sha256; };
  // Returns a descriptor that the caller must close to give up the lock. O_CLOEXEC matters because
  // a flock belongs to the open file: a child that inherited the descriptor would keep the lock
  // after it is closed here. The checks are EXPECT because gtest's ASSERT cannot be used in a
  // function that returns a value.
  auto lock = [](const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  };

  // The rounds build on each other. The first starts from "one" and ends with "two" installed, and
  // the second starts from "two" and ends with "three".
  for (bool record_written : {false, true}) {
    SCOPED_TRACE(record_written ? "killed after the record" : "killed before the record");
    // The digest and the executable are read afresh in each round, as the round before has
    // replaced them.
    const std::string old_digest = recorded_digest();
    const std::string old_exe = project.read(platform_dir("1.0.0", k_host) / "kivo");
    const std::string marker = record_written ? "three" : "two";
    auto asset = publish("1.0.0", k_host, native_build(marker));
    const std::string archive_path = asset.url.substr(server.base_url().size());

    // Taken before the child starts. The child can then download and stage the new build but has
    // to stop short of writing its record.
    int meta_lock = lock(engine_dir / "meta.json.lock", O_RDWR | O_CREAT);
    auto child = spawn_download();
    ASSERT_TRUE(child) << child.error().full();
    // A name with ".ready-" marks a build that is fully unpacked and waiting for its record. Only
    // the first hidden entry is looked at, as none is left over from the round before.
    ASSERT_TRUE(test::wait_for([&] { return !hidden_entries().empty() && hidden_entries()[0].find(".ready-") != std::string::npos; }))
        << "the new build was never staged";
    int version_lock = -1;
    if (record_written) {
      // The version folder is locked before the record's lock is released. In the opposite order
      // the child could write its record and swap the build in before it is stopped.
      version_lock = lock(version_dir, O_RDONLY | O_DIRECTORY);
      ::close(meta_lock);
      meta_lock = -1;
      // The child has now written the new digest but cannot get the folder's lock to swap the
      // build. That is the state in which it is to be killed.
      ASSERT_TRUE(test::wait_for([&] { return recorded_digest() == asset.sha256; })) << "the record was never written";
    }
    ::kill(child->pid(), SIGKILL);
    ASSERT_TRUE(child->wait_blocking());
    // Both locks have to be free before the next command runs, because that command needs them
    // itself.
    if (meta_lock >= 0) ::close(meta_lock);
    if (version_lock >= 0) ::close(version_lock);
    if (!record_written) {
      EXPECT_EQ(recorded_digest(), old_digest);
      EXPECT_EQ(project.read(platform_dir("1.0.0", k_host) / "kivo"), old_exe);
    }

    // Only this round has a record that names a staged build. The script prints its marker, so
    // finding "three" in the output shows that the new build was swapped in before it was started.
    if (record_written) {
      // The native engine is started from the build the record names, swapped in first.
      auto run = devtool({"run"});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out.find(marker), std::string::npos) << run.out << run.err;
      EXPECT_TRUE(hidden_entries().empty());
    }
    auto r = devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", k_host});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(recorded_digest(), asset.sha256);
    EXPECT_EQ(project.read(platform_dir("1.0.0", k_host) / "kivo"), "#!/bin/sh\necho " + marker + "\n");
    // The path belongs to this round's build alone. Killed after the record, the staged build is
    // used and the killed run's request stays the only one; killed before it, the archive is
    // fetched a second time.
    EXPECT_EQ(server.request_count(archive_path), record_written ? 1u : 2u);
    EXPECT_TRUE(hidden_entries().empty());
    EXPECT_EQ(tmp_entries(), 0u);
  }
}

// An engine whose archive has folders closed to their owner (0555, 0000),
// replaced by a user who is not root (who is refused what the mode forbids):
// the old tree goes, nothing hidden is left beside the new one.
TEST_F(EngineCommands, ReplacedReadOnlyTreeIsRemoved) {
  // Root is needed to hand the folders to another user. The command itself must not run as root,
  // since root is not held back by these modes and the test would then pass without showing
  // anything.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv to run as another user";
  test::ScopedNoProxy no_proxy;
  // Mode 0555 lets the owner list docs but not delete from it, and 0000 does not even let him look
  // into sealed. Each folder's entry comes after the files inside it in the archive.
  auto build = [](const std::string& marker) {
    auto entries = native_build(marker);
    entries.push_back(ArchiveEntry::file("docs/readme.txt", marker));
    entries.push_back(ArchiveEntry::directory("docs", 0555));
    entries.push_back(ArchiveEntry::file("sealed/inner/data.bin", marker));
    entries.push_back(ArchiveEntry::directory("sealed", 0000));
    return entries;
  };
  // The iterator does not return the starting folder, so that one is handed over separately.
  // lchown changes a link itself and not what it points to.
  for (const fs::path& dir : {project.path(), tmp.path(), home.path()}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  // Does the work of devtool() through setpriv, which switches user and group and drops the extra
  // groups before it starts the binary. The environment is set up in the same way, so the
  // temporary folder can still be checked.
  auto as_nobody = [&] {
    test::ProgramOptions options;
    options.cwd = project.path();
    options.env = {{"TMPDIR", tmp.path().string()}, {"HOME", home.path().string()}};
    options.unset = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    return test::run_program("/usr/bin/setpriv",
                             {"--reuid=65534", "--regid=65534", "--clear-groups", KIVO_DEVTOOL_BIN, "download",
                              "--channel", "stable", "--version", "1.0.0", "--platform", k_host},
                             options);
  };
  // The first round only installs. The second has to clear away the closed folders that the first
  // one left in the store.
  for (const std::string marker : {"one", "two"}) {
    SCOPED_TRACE(marker);
    publish("1.0.0", k_host, build(marker));
    auto r = as_nobody();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(project.read(platform_dir("1.0.0", k_host) / "docs/readme.txt"), marker);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(project.path() / ".kivo/engine/1.0.0"))
      names.push_back(e.path().filename().string());
    // One entry means that the old tree was really deleted and not just moved aside under a hidden
    // name.
    EXPECT_EQ(names, std::vector<std::string>{k_host});
    EXPECT_EQ(tmp_entries(), 0u);
  }
}

// Runs update against prepared stores and checks two things for each: which archives were
// requested and which version ends up active.
TEST_F(EngineCommands, UpdateFollowsTheStoreAndTheManifest) {
  std::map<std::string, AssetInfo> assets;
  // Order matters within a channel: 1.1.0 is published after 1.0.0 and so is the latest of stable,
  // while 2.0.0 is the only release of beta.
  const std::pair<std::string, std::string> releases[] = {{"stable", "1.0.0"}, {"stable", "1.1.0"}, {"beta", "2.0.0"}};
  for (const auto& [channel, version] : releases) {
    assets[version + "/" + k_host] = publish(version, k_host, native_build(version), "p", channel);
    assets[version + "/web"] = publish(version, "web-universal", {ArchiveEntry::file("index.html", version)}, "p", channel);
  }
  // Builds a record that agrees with the manifest by copying the listed digest, which is what
  // makes a platform count as current.
  auto recorded = [&](const std::string& key) { return PlatformDownload{assets.at(key).sha256, "t"}; };
  auto fetched = [&](const std::string& key) {
    return server.request_count(assets.at(key).url.substr(server.base_url().size()));
  };

  // Everything needed for 1.1.0 is already recorded, so update should fetch nothing and only
  // change the active version from 1.0.0 to 1.1.0.
  EngineMeta latest_downloaded_older_active;
  latest_downloaded_older_active.active = ActiveEngine{"1.0.0", "stable"};
  latest_downloaded_older_active.downloads["1.0.0"] =
      DownloadedVersion{"stable", "p", {{k_host, recorded("1.0.0/" + k_host)}, {"web-universal", recorded("1.0.0/web")}}};
  latest_downloaded_older_active.downloads["1.1.0"] =
      DownloadedVersion{"stable", "p", {{k_host, recorded("1.1.0/" + k_host)}, {"web-universal", recorded("1.1.0/web")}}};
  // 1.1.0 is already active, but "0ld" cannot equal a real digest. Only the web build should be
  // fetched again, and the host build left alone.
  EngineMeta one_digest_differs;
  one_digest_differs.active = ActiveEngine{"1.1.0", "stable"};
  one_digest_differs.downloads["1.1.0"] = DownloadedVersion{
      "stable", "p", {{k_host, recorded("1.1.0/" + k_host)}, {"web-universal", PlatformDownload{"0ld", "t"}}}};

  struct Case {
    const char* name;
    std::optional<EngineMeta> before;
    std::string configured_channel;
    std::vector<std::string> fetched;  // keys of the archives this update downloads
    ActiveEngine active;
  } cases[] = {
      {"latest current, another active", latest_downloaded_older_active, "stable", {}, {"1.1.0", "stable"}},
      {"one default platform rebuilt", one_digest_differs, "stable", {"1.1.0/web"}, {"1.1.0", "stable"}},
      {"nothing active: configured channel", std::nullopt, "beta", {"2.0.0/" + k_host, "2.0.0/web"}, {"2.0.0", "beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store. The published archives stay as they are.
    fs::remove_all(project.path() / ".kivo");
    if (c.before) {
      ASSERT_TRUE(save_engine_meta(meta_path(), *c.before));
      // A recorded platform counts as current only with its folder in place.
      for (const auto& [version, d] : c.before->downloads)
        for (const auto& [platform, _] : d.platforms) fs::create_directories(platform_dir(version, platform));
    }
    // Written anew for each case because the third depends on it: with no active engine, the
    // channel comes from the configuration, so beta's 2.0.0 is chosen.
    project.write("kivo.json", "{\"engine\": {\"cdnUrl\": \"" + server.url("/releases/versions.json") +
                                   "\", \"channel\": \"" + c.configured_channel + "\"}}\n");
    // The server's counts run on through all cases, so they are noted before the run and only the
    // difference is judged.
    std::map<std::string, std::size_t> before;
    for (const auto& [key, _] : assets) before[key] = fetched(key);

    auto r = devtool({"update", "-y"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("info: Channel: " + c.active.channel + "  ·  CDN: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("success: Engine updated to " + c.active.version + "!\n")) << r.err;
    EXPECT_EQ(meta().active, c.active);
    for (const auto& [key, _] : assets) {
      SCOPED_TRACE(key);
      // All six archives are checked, not only the expected ones, so a needless download of
      // another version or platform fails the test as well.
      bool expected = std::find(c.fetched.begin(), c.fetched.end(), key) != c.fetched.end();
      EXPECT_EQ(fetched(key) - before[key], expected ? 1u : 0u);
    }
  }
}

// Nothing is published and no build folders are made. The store is only a record written by the
// test, and switching works from that record alone.
TEST_F(EngineCommands, SwitchActivatesDownloadedVersionsAndWarnsWithoutAHostBuild) {
  EngineMeta m;
  m.active = ActiveEngine{"1.0.0", "stable"};
  m.downloads["1.0.0"] = DownloadedVersion{"stable", "p", {{k_host, {"a", "t"}}, {"web-universal", {"b", "t"}}}};
  m.downloads["2.0.0"] = DownloadedVersion{"beta", "q", {{"web-universal", {"c", "t"}}}};
  ASSERT_TRUE(save_engine_meta(meta_path(), m));

  auto r = devtool({"switch", "2.0.0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "warn: Version 2.0.0 does not include platform \"" + k_host +
                       "\". Native run may not work.\nsuccess: Active engine version switched to 2.0.0.\n");
  // The channel is taken from the downloaded version's entry, so it changes from stable to beta
  // together with the version.
  EXPECT_EQ(meta().active, (ActiveEngine{"2.0.0", "beta"}));

  // Equal text alone would not show whether the file was written again, so the modification time
  // is compared too.
  const auto written = fs::last_write_time(meta_path());
  const std::string text = project.read(meta_path());
  auto same = devtool({"switch", "2.0.0"});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.err, "success: 2.0.0 is already the active version.\n");
  EXPECT_EQ(project.read(meta_path()), text);
  EXPECT_EQ(fs::last_write_time(meta_path()), written);

  auto missing = devtool({"switch", "9.9"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: Version \"9.9\" is not downloaded.\n");

  // Two versions are recorded, so there is a real choice, and without a terminal the command
  // cannot ask for it.
  auto ask = devtool({"switch"});
  EXPECT_EQ(ask.exit_code, 1);
  EXPECT_EQ(ask.err,
            "error: Interactive selection required for \"Select engine version to activate\". Pass the option via CLI "
            "arguments.\n");

  // 1.0.0 has a host build, so the warning from the first switch does not appear.
  auto back = devtool({"switch", "1.0.0"});
  EXPECT_EQ(back.err, "success: Active engine version switched to 1.0.0.\n");

  // `m` still holds the state from the start of the test, with 1.0.0 active. Saving it overwrites
  // whatever the commands have written since.
  m.downloads.erase("2.0.0");
  ASSERT_TRUE(save_engine_meta(meta_path(), m));
  auto only = devtool({"switch"});
  EXPECT_EQ(only.err, "success: Only one version available (1.0.0) and it is already active.\n");
  // With one version and nothing active there is nothing to ask either: the version is activated
  // at once.
  m.active.reset();
  ASSERT_TRUE(save_engine_meta(meta_path(), m));
  auto single = devtool({"switch"});
  EXPECT_EQ(single.exit_code, 0);
  EXPECT_EQ(single.err, "success: Active engine version switched to 1.0.0.\n");
  EXPECT_EQ(meta().active, (ActiveEngine{"1.0.0", "stable"}));

  fs::remove(meta_path());
  auto none = devtool({"switch"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: No engine versions downloaded yet. Run \"kivo-devtool download\" first.\n");
}

// Runs the binary in a terminal session and answers three questions by key. The version chosen is
// deliberately not the latest, so accepting each preset answer would give a different result.
TEST_F(EngineCommands, InteractiveDownloadAsksForChannelVersionAndPlatforms) {
  publish("0.9.0", "web-universal", {ArchiveEntry::file("index.html", "old")}, "2024-01-01T00:00:00Z", "beta");
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "a")}, "2024-05-01T00:00:00Z");
  publish("1.1.0", "web-universal", {ArchiveEntry::file("index.html", "b")}, "2024-06-01T00:00:00Z");
  publish("1.1.0", k_host, native_build("host"), "2024-06-01T00:00:00Z");
  // publish has left 1.1.0 as the latest. Setting it back to 1.0.0 makes the latest differ from
  // the newest, so the test can tell which of the two the list opens on.
  manifest.channels["stable"].latest = "1.0.0";
  serve_manifest();

  test::ProbeOptions options;
  options.program = KIVO_DEVTOOL_BIN;
  options.cwd = project.path().string();
  options.env = {{"TMPDIR", tmp.path().string()}, {"HOME", home.path().string()}, {"NO_COLOR", "1"}};
  options.unset = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  test::ProbeSession session({"download"}, options);

  ASSERT_TRUE(session.wait_for("Select engine channel")) << session.terminal();
  ASSERT_TRUE(session.wait_for("current")) << session.terminal();  // "stable" is the configured channel
  session.send("\r");
  // Remembers how much output there was when the last answer was sent. Waiting from this mark on
  // keeps text from an earlier question from being taken for the new one.
  std::size_t mark = session.raw_terminal().size();
  ASSERT_TRUE(session.wait_for("Select engine version", mark)) << session.terminal();
  ASSERT_TRUE(session.wait_for("2024-05-01 · latest", mark)) << session.terminal();
  // The list opens on the latest (1.0.0); move up to the newer 1.1.0.
  session.send("\x1b[A");
  session.send("\r");
  mark = session.raw_terminal().size();
  ASSERT_TRUE(session.wait_for("Select platforms to download", mark)) << session.terminal();
  ASSERT_TRUE(session.wait_for("current platform", mark)) << session.terminal();
  // The host is ticked; tick the web build as well (the list is in key order).
  std::size_t host_index = k_host < std::string("web-universal") ? 0 : 1;
  session.send(host_index == 0 ? "\x1b[B" : "\x1b[A");
  session.send(" ");
  session.send("\r");
  int status = session.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.terminal();
  EXPECT_NE(session.terminal().find("kivo · download"), std::string::npos);
  EXPECT_NE(session.terminal().find("Downloaded 1.1.0 ("), std::string::npos) << session.terminal();
  EXPECT_EQ(project.read(platform_dir("1.1.0", "web-universal") / "index.html"), "b");
  EXPECT_TRUE(fs::exists(platform_dir("1.1.0", k_host) / "kivo"));
  // Becomes active without a further question, because the project had no active version.
  EXPECT_EQ(meta().active, (ActiveEngine{"1.1.0", "stable"}));
}

// Three sessions in a row. The first must leave no trace, and the download between the first and
// the second sets up the active version that the other two rely on.
TEST_F(EngineCommands, InteractiveActivationAndUpdateQuestions) {
  publish("1.0.0", k_host, native_build("one"), "2024-01-01T00:00:00Z");
  publish("1.0.0", "web-universal", {ArchiveEntry::file("index.html", "1")}, "2024-01-01T00:00:00Z");
  publish("1.1.0", k_host, native_build("two"), "2024-02-01T00:00:00Z");
  publish("1.1.0", "web-universal", {ArchiveEntry::file("index.html", "2")}, "2024-02-01T00:00:00Z");
  // Sorted because the question lists the platforms in that order, which depends on the host the
  // test runs on.
  std::vector<std::string> defaults{k_host, "web-universal"};
  std::sort(defaults.begin(), defaults.end());
  const std::string default_list = defaults[0] + ", " + defaults[1];

  test::ProbeOptions options;
  options.program = KIVO_DEVTOOL_BIN;
  options.cwd = project.path().string();
  options.env = {{"TMPDIR", tmp.path().string()}, {"HOME", home.path().string()}, {"NO_COLOR", "1"}};
  options.unset = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  auto exited_with_zero = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; };

  {
    // Nothing is active yet: the question names "(none)"; declining writes nothing.
    test::ProbeSession session({"update"}, options);
    ASSERT_TRUE(session.wait_for("Update engine (none) -> 1.1.0 (" + default_list + ")?")) << session.terminal();
    // One key is enough here: no Enter follows it.
    session.send("n");
    EXPECT_TRUE(exited_with_zero(session.wait())) << session.terminal();
    EXPECT_NE(session.terminal().find("Update cancelled."), std::string::npos) << session.terminal();
    EXPECT_FALSE(fs::exists(project.path() / ".kivo"));
  }
  // Makes 1.0.0 the active version, so that the next session has something to switch away from.
  ASSERT_EQ(devtool({"download", "--channel", "stable", "--version", "1.0.0", "--platform", "web-universal"}).exit_code,
            0);
  {
    // Another version than the active one: asked, and the preset answer keeps the active version.
    test::ProbeSession session({"download", "--channel", "stable", "--version", "1.1.0", "--platform", "web-universal"},
                               options);
    ASSERT_TRUE(session.wait_for("Switch active version from 1.0.0 to 1.1.0?")) << session.terminal();
    // Enter alone takes the preset answer. The new version is still stored, and only the
    // activation is declined.
    session.send("\r");
    EXPECT_TRUE(exited_with_zero(session.wait())) << session.terminal();
    EXPECT_NE(session.terminal().find("Downloaded 1.1.0 (web-universal)"), std::string::npos) << session.terminal();
    EXPECT_EQ(meta().active, (ActiveEngine{"1.0.0", "stable"}));
    EXPECT_TRUE(meta().downloads.contains("1.1.0"));
  }
  {
    // The active version itself: no question at all.
    test::ProbeSession session({"download", "--channel", "stable", "--version", "1.0.0", "--platform", "web-universal"},
                               options);
    // No key is sent, so a question here would leave the session waiting instead of ending with
    // zero.
    EXPECT_TRUE(exited_with_zero(session.wait())) << session.terminal();
    EXPECT_EQ(session.terminal().find("Switch active version"), std::string::npos) << session.terminal();
    EXPECT_NE(session.terminal().find("Downloaded 1.0.0 (web-universal)"), std::string::npos) << session.terminal();
  }
}

// The two presets that usually help are both missing: the configured channel is not in the
// manifest, and the chosen channel has no build for the host. Enter is pressed at each question to
// see what is left as the default.
TEST_F(EngineCommands, InteractiveDownloadWithoutAHostBuildOrTheConfiguredChannel) {
  publish("2.0.0", "web-universal", {ArchiveEntry::file("index.html", "b")}, "2024-06-01T00:00:00Z", "beta");
  publish("1.0.0", k_host, native_build("one"), "2024-05-01T00:00:00Z", "stable");
  // Neither published channel is called "nightly". The other tests keep the constructor's file,
  // which names no channel.
  project.write("kivo.json", "{\"engine\": {\"cdnUrl\": \"" + server.url("/releases/versions.json") +
                                 "\", \"channel\": \"nightly\"}}\n");

  test::ProbeOptions options;
  options.program = KIVO_DEVTOOL_BIN;
  options.cwd = project.path().string();
  options.env = {{"TMPDIR", tmp.path().string()}, {"HOME", home.path().string()}, {"NO_COLOR", "1"}};
  options.unset = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  test::ProbeSession session({"download"}, options);
  // The configured channel is not offered: the list opens on its first entry (beta), with no "current" hint.
  ASSERT_TRUE(session.wait_for("Select engine channel")) << session.terminal();
  session.send("\r");
  std::size_t mark = session.raw_terminal().size();
  // This date belongs to 2.0.0, so seeing it confirms that the first Enter chose beta and not
  // stable.
  ASSERT_TRUE(session.wait_for("2024-06-01 · latest", mark)) << session.terminal();
  session.send("\r");
  mark = session.raw_terminal().size();
  // No host build: nothing is ticked, and confirming that downloads nothing.
  ASSERT_TRUE(session.wait_for("Select platforms to download", mark)) << session.terminal();
  session.send("\r");
  int status = session.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.terminal();
  EXPECT_NE(session.terminal().find("No platforms selected. Nothing to download."), std::string::npos)
      << session.terminal();
  // Searches the whole session, so it rules out the hint on a channel as well as "current
  // platform" on a build.
  EXPECT_EQ(session.terminal().find("current"), std::string::npos) << session.terminal();
  EXPECT_FALSE(fs::exists(project.path() / ".kivo"));
  EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
}

}  // namespace
}  // namespace kivo
