// pack through the built binary on fixture projects: an npm build script, an
// active engine version with dummy platform files, archives checked with the
// independent zip readers, and the plug-in from the cache or a loopback release.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../ui/probe_session.hpp"
#include "service/video_decoder/video_decoder.hpp"
#include "support/archive_builder.hpp"
#include "support/android_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/http_server.hpp"
#include "support/pack_project.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_readers.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Lines = std::vector<std::string>;

// std::getline drops the newline and yields nothing after a final one, so "a\nb\n" gives two lines
// and back() is the last printed line. Empty text gives an empty list, which callers must check
// before they use back().
Lines lines_of(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of `all` that are also in `wanted`, kept in their order, to check an order.
Lines in_order(const Lines& all, const Lines& wanted) {
  // `wanted` acts as a set: a line of `all` is kept each time it occurs, even if `wanted` names it
  // once. Lines match only as a whole, so a line with a varying part needs a search of its own.
  Lines out;
  for (const auto& l : all)
    if (std::find(wanted.begin(), wanted.end(), l) != wanted.end()) out.push_back(l);
  return out;
}

// Binary mode keeps the bytes as they are, which the archive comparisons and the digest need. A
// file that cannot be opened reads as an empty string, so it fails a check against non-empty
// content instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Paths are relative to `root`, so trees in different places can be compared. The slash after a
// directory tells it from a file and makes empty directories count. Only names are compared, so
// contents and modes need checks of their own.
Lines sorted_tree(const fs::path& root) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).string();
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  // Directory iteration has no fixed order, so the list is sorted by bytes. That puts
  // "assets/sprites/.a.png" before "assets/sprites/a.png" in the expected lists.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture object for each test, so the home, project and temporary folders
// are not shared between tests, and no engine output or plug-in cache carries over.
class PackCommand : public ::testing::Test {
 protected:
  TempDir home, project_dir, tmp;
  fs::path root;

  void SetUp() override {
    // Symbolic links in the temporary path are resolved first, because the tests compare `root`
    // with absolute paths that the child process prints.
    root = fs::canonical(project_dir.path());
    test::write_pack_project(root, test::BuildTool::real_npm);
  }

  test::ProgramOptions options() const {
    test::ProgramOptions o;
    o.cwd = root / "assets";  // the project root is found upward
    // HOME and TMPDIR keep the child inside the fixture, which also lets a test check that `tmp`
    // ends up empty. NO_COLOR keeps colour codes out of the output, since lines are compared
    // exactly.
    o.env = {{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}, {"NO_COLOR", "1"}};
    return o;
  }
  test::ProgramResult devtool(std::vector<std::string> args) const {
    args.insert(args.begin(), "pack");
    return test::run_program(KIVO_DEVTOOL_BIN, args, options());
  }
  // The output directory named by the closing line.
  static fs::path output_of(const test::ProgramResult& r) {
    // Only the very last line of stderr counts. If it is not the closing success line, the result
    // is an empty path, so a comparison with the expected directory fails.
    auto lines = lines_of(r.err);
    const std::string prefix = "success: Packaging complete: ";
    if (lines.empty() || !lines.back().starts_with(prefix)) return {};
    return lines.back().substr(prefix.size());
  }
  void expect_no_staging() const { EXPECT_FALSE(fs::exists(root / ".kivo/tmp-pack")); }
};

// With no --output, the pack chooses a directory of its own directly under .kivo/release. The test
// reads that name from the closing line and uses it to build the other expected lines.
TEST_F(PackCommand, WebBuildAsAFolder) {
  auto r = devtool({"--target", "web-universal"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const fs::path out = output_of(r);
  ASSERT_EQ(out.parent_path(), root / ".kivo/release") << r.err;
  // "info: Building project..." stands once in the filter but twice in the expected list, because
  // in_order keeps both times it is printed. Dropping one from the expected list would break the
  // comparison.
  EXPECT_EQ(in_order(lines_of(r.err),
                     {"info: Target: web-universal", "info: Engine version: 1.2.0", "info: Compress: false",
                      "info: Output: " + out.string(), "info: Building project...", "info: bundled",
                      "success: Build complete.", "info: Copying assets...", "info: Copying index.json...",
                      "info: Copying bundle: main.js", "info: Copying web engine files...",
                      "info: Copying index.html...", "info: Copying files to: " + (out / "game").string(),
                      "info: Cleaning up tmp-pack...", "success: Pack complete: " + out.string(),
                      "success: Packaging complete: " + out.string()}),
            (Lines{"info: Target: web-universal", "info: Engine version: 1.2.0", "info: Compress: false",
                   "info: Output: " + out.string(), "info: Building project...", "info: Building project...",
                   "info: bundled", "success: Build complete.", "info: Copying assets...", "info: Copying index.json...",
                   "info: Copying bundle: main.js", "info: Copying web engine files...", "info: Copying index.html...",
                   "info: Copying files to: " + (out / "game").string(), "info: Cleaning up tmp-pack...",
                   "success: Pack complete: " + out.string(), "success: Packaging complete: " + out.string()}));
  // The content shows that the packed bundle is the one the npm build wrote.
  EXPECT_EQ(slurp(out / "game/main.js"), "built by npm");
  EXPECT_EQ(slurp(out / "game/index.html"), "<html>project page</html>\n");
  EXPECT_EQ(slurp(out / "game/kivo.wasm"), "wasm");
  expect_no_staging();
}

TEST_F(PackCommand, LinuxFolderAndZipHoldTheSameTreeAndTheZipIsReproducible) {
  // The command runs in root/assets, yet the output is expected at root/out/folder: a relative
  // --output counts from the project root, not from the working directory.
  auto folder = devtool({"--target", "linux-amd64", "--output", "out/folder"});
  ASSERT_EQ(folder.exit_code, 0) << folder.err;
  EXPECT_EQ(output_of(folder), root / "out/folder");
  // Hidden files such as .keep and .a.png belong to the full asset copy. The framework test
  // differs there, since its globs select the files.
  EXPECT_EQ(sorted_tree(root / "out/folder/game"),
            (Lines{"assets/", "assets/.keep", "assets/bg/", "assets/bg/sky.png", "assets/sprites/",
                   "assets/sprites/.a.png", "assets/sprites/a.png", "assets/sprites/readme.txt", "assets/sprites/sub/",
                   "assets/sprites/sub/b.png", "index.json", "kivo", "main.js"}));

  auto first = devtool({"--target", "linux-amd64", "--compress", "--output", "out/zip1"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The second pack gets an absolute --output, so this covers both path forms and also shows that
  // the output location does not leak into the archive bytes.
  auto second = devtool({"--target", "linux-amd64", "--compress", "--output", (root / "out/zip2").string()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const fs::path zip = root / "out/zip1/game.zip";
  // The contents are compared inside EXPECT_TRUE so that a failure does not print two binary
  // archives.
  EXPECT_TRUE(slurp(zip) == slurp(root / "out/zip2/game.zip")) << "packing the same tree twice differs";
  EXPECT_EQ(test::zip_reader_complaints(zip), "");
  auto info = test::zipinfo_listing(zip);
  // The listing fixes the mode, size, method and time of an entry. 1 January 1980 is the earliest
  // date the zip format's DOS time field can hold. A real file time here would make two packs of
  // the same tree differ.
  EXPECT_NE(info.find("-rwxr-xr-x  2.0 unx       22 b- defN 80-Jan-01 00:00 kivo\n"), std::string::npos) << info;
  EXPECT_NE(info.find("drwxr-xr-x  2.0 unx        0 b- stor 80-Jan-01 00:00 assets/\n"), std::string::npos) << info;
  // The size is that of "built by npm", 12 bytes, and the entry is deflated, while the directory
  // entry above is stored with size 0. Names start at the archive root, without a "game/" prefix.
  EXPECT_NE(info.find("-rw-r--r--  2.0 unx       12 b- defN 80-Jan-01 00:00 main.js\n"), std::string::npos) << info;
  // Unpacked by an independent reader, the zip gives the folder's tree, the execute bit included.
  EXPECT_EQ(test::bsdtar_extract(zip, root / "out/unpacked"), "");
  EXPECT_EQ(sorted_tree(root / "out/unpacked"), sorted_tree(root / "out/folder/game"));
  // sorted_tree sees names only, so the execute bit needs its own check. Without it the unpacked
  // program could not be started.
  EXPECT_TRUE((fs::status(root / "out/unpacked/kivo").permissions() & fs::perms::owner_exec) != fs::perms::none);
  auto lines = lines_of(first.err);
  auto created = std::find(lines.begin(), lines.end(), "info: Creating zip archive: " + zip.string());
  // This must stop the test on failure, because the next checks read the line after `created`.
  // That line has to follow directly and ends with a size in KB, which is left open.
  ASSERT_NE(created, lines.end()) << first.err;
  EXPECT_TRUE(created[1].starts_with("success: Archive created: " + zip.string() + " (")) << created[1];
  EXPECT_TRUE(created[1].ends_with(" KB)")) << created[1];
  expect_no_staging();
}

TEST_F(PackCommand, PluginFromThePrefilledCacheSitsBesideTheExecutable) {
  // The path comes from the same function that the service exposes, so the test follows a change
  // in the cache layout. The file must be in place before the pack runs.
  const fs::path cached = video_decoder_cache_dir(root, "linux-amd64") / "libkivo_video.so";
  fs::create_directories(cached.parent_path());
  std::ofstream(cached) << "cached plugin";
  auto r = devtool({"--target", "linux-amd64", "--video-decoder", "--output", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(root / "out/game/libkivo_video.so"), "cached plugin");
  EXPECT_TRUE(fs::is_regular_file(root / "out/game/kivo"));
  EXPECT_NE(r.err.find("info: Video playback plugin: included\n"), std::string::npos) << r.err;
  // The right content alone would not prove a cache hit, so the test also checks that no download
  // was announced.
  EXPECT_EQ(r.err.find("Downloading video decoder"), std::string::npos) << r.err;
}

TEST_F(PackCommand, PluginFromALoopbackReleaseIsVerifiedAndCached) {
  test::LoopbackHttpServer server;
  TempDir files;
  auto archive = files.path() / "linux-x86_64.zip";
  test::write_zip(archive, {test::ArchiveEntry::file("libkivo_video.so", "downloaded plugin")});
  // The same bytes are served and hashed, so the digest passed in the second run matches the
  // download exactly.
  const std::string bytes = slurp(archive);
  server.serve_bytes("/release/linux-x86_64.zip", bytes);
  auto o = options();
  // Proxy settings inherited from the developer's shell could send the loopback request elsewhere,
  // so both spellings of each variable are removed.
  o.unset = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  // This runs a separate probe program instead of the devtool, because it takes the release
  // address and the expected digest as its first two arguments. The "pack" word is not passed to
  // it.
  auto run = [&](std::string digest) {
    return test::run_program(KIVO_PACK_PROBE,
                             {server.url("/release"), digest, "--target", "linux-amd64", "--video-decoder=true",
                              "--compress", "--output", "out"},
                             o);
  };
  // The failing run has to come first. After a good run the library would be in the cache, and the
  // digest of a download would no longer be tested. A SHA-256 digest is 64 hex digits, so this one
  // has the right length and fails only in the comparison.
  auto wrong = run(std::string(64, '0'));
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("error: Failed to download video decoder v0.4.0 for linux-amd64: SHA-256 mismatch!"), std::string::npos) << wrong.err;
  // A rejected download must not even create the cache directory, or a later pack might take what
  // it finds there.
  EXPECT_FALSE(fs::exists(video_decoder_cache_dir(root, "linux-amd64")));
  expect_no_staging();

  auto r = run(test::sha256_hex(bytes));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path library = video_decoder_cache_dir(root, "linux-amd64") / "libkivo_video.so";
  // The library has to be in the cache before the engine files are copied, so the order of these
  // lines is checked and not just their presence.
  EXPECT_EQ(in_order(lines_of(r.err), {"info: Downloading video decoder v0.4.0 for linux-amd64...",
                                       "success: Video decoder cached: " + library.string(),
                                       "info: Copying native engine executable: kivo"}),
            (Lines{"info: Downloading video decoder v0.4.0 for linux-amd64...",
                   "success: Video decoder cached: " + library.string(), "info: Copying native engine executable: kivo"}));
  EXPECT_EQ(slurp(library), "downloaded plugin");
  // The entry is a regular file with mode 644, method 8 (deflate), the fixed 1980 time and 17
  // bytes, the length of "downloaded plugin".
  EXPECT_NE(test::zip_listing(root / "out/game.zip").find("libkivo_video.so 0o100644 8 1980-01-01 00:00:00 17\n"),
            std::string::npos);
  // No temporary archive is left behind.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(PackCommand, FrameworkArchiveWithGlobsAndItsMeta) {
  test::write_framework_files(root, R"({"name": "fw", "title": " Title ", "description": "D", "author": "A",
    "email": " a@b.c ", "version": "2.0", "constructible": true, "assets": ["sprites/*.png", "../secret", "**/.keep"]})");
  std::ofstream(root / "builtins.json") << "[]";
  std::ofstream(root / "events.json") << "[]";
  auto r = devtool({"--framework"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path zip = output_of(r) / "framework.zip";
  EXPECT_EQ(test::zip_reader_complaints(zip), "");
  EXPECT_EQ(test::bsdtar_extract(zip, tmp.path() / "fw"), "");
  // Only directories that hold a selected file appear, so assets/bg/ and assets/sprites/sub/ are
  // absent.
  EXPECT_EQ(sorted_tree(tmp.path() / "fw"),
            (Lines{"assets/", "assets/.keep", "assets/sprites/", "assets/sprites/a.png", "builtins.json",
                   "commands.schema.json", "events.json", "index-preview.html", "index.html", "index.json", "main.js",
                   "meta.json"}));
  // The text is compared byte for byte: key order, two-space indent and final newline all count.
  // The "assets" patterns steer the pack and are not carried into the meta file.
  EXPECT_EQ(slurp(tmp.path() / "fw/meta.json"),
            "{\n  \"name\": \"fw\",\n  \"title\": \"Title\",\n  \"description\": \"D\",\n  \"author\": \"A\",\n"
            "  \"email\": \"a@b.c\",\n  \"version\": \"2.0\",\n  \"constructible\": true\n}\n");
  // --compress was not passed, yet the log says "Compress: true": framework mode produces an
  // archive by itself. The bad pattern is a warning, so the pack goes on and still exits with 0.
  EXPECT_EQ(in_order(lines_of(r.err), {"info: Mode: framework", "info: Compress: true",
                                       "warn: Asset path not found: ../secret",
                                       "info: Copying Construct file: builtins.json",
                                       "info: Copying Construct file: events.json", "info: Writing framework meta.json..."}),
            (Lines{"info: Mode: framework", "info: Compress: true", "warn: Asset path not found: ../secret",
                   "info: Copying Construct file: builtins.json", "info: Copying Construct file: events.json",
                   "info: Writing framework meta.json..."}));
  expect_no_staging();
}

TEST_F(PackCommand, RefusalsAreReportedAsErrorLines) {
  struct Case {
    // Null means that no framework files are written for this case.
    const char* framework_json;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {nullptr, {}, "error: Target platform is required unless --framework is used."},
      {nullptr, {"--target", "android-aarch64", "--compress"}, "error: --compress is not supported for Android targets."},
      {R"({"name": "fw", "name": "again"})", {"--framework"},
       "error: Failed to parse framework.json.: duplicate field `name` at line 1 column "},
      {R"({"assets": 5})", {"--framework"},
       "error: Failed to parse framework.json.: data did not match any variant of untagged enum AssetPatternConfig"},
  };
  // The cases share one project and run in order, so the two without framework files must come
  // before those that write them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.framework_json) test::write_framework_files(root, c.framework_json);
    auto r = devtool(c.args);
    EXPECT_EQ(r.exit_code, 1);
    auto lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(c.error)) << r.err;
    expect_no_staging();
  }
  // A signed format needs a terminal for its password: refused before anything is packed.
  auto r = devtool({"--target", "android-aarch64", "--android-format", "release-apk"});
  EXPECT_EQ(r.exit_code, 1);
  // The whole of stderr is compared, not just its last line. Any progress line printed before the
  // refusal would fail the test, which is how it shows that no work was started.
  EXPECT_EQ(r.err, "error: Password input for \"Android signing password\" requires an interactive terminal.\n");
}

// Keeps the probe's default terminal settings, so that the command asks its questions;
// PackInterrupted switches the terminals for stdin and stderr off instead. It also starts in the
// project root, not in assets.
class PackInteractive : public PackCommand {
 protected:
  test::ProbeOptions probe() const {
    test::ProbeOptions o;
    o.program = KIVO_DEVTOOL_BIN;
    o.cwd = root.string();
    o.env = {{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}, {"NO_COLOR", "1"}};
    return o;
  }
};

TEST_F(PackInteractive, DesktopQuestionStartsOnTheHostPlatformAndAsksForThePlugin) {
  test::ProbeSession session({"pack", "--output", "out"}, probe());
  ASSERT_TRUE(session.wait_for("Select export target")) << session.terminal();
  // Keys are sent only once the last target choice is on the screen, since a key sent before the
  // menu is ready might be lost or reach the wrong question.
  ASSERT_TRUE(session.wait_for("Kivo framework ZIP archive")) << session.terminal();
  session.send("\r");
  ASSERT_TRUE(session.wait_for("Select desktop platform")) << session.terminal();
  ASSERT_TRUE(session.wait_for("current")) << session.terminal();
  session.send("\r");  // the host platform is already chosen
  ASSERT_TRUE(session.wait_for("Include video playback plugin?")) << session.terminal();
  session.send("\r");  // no
  // The longer time limit covers the npm build and the packing, which start only after the last
  // answer.
  ASSERT_TRUE(session.wait_for("Packaging complete: " + (root / "out").string(), 0, std::chrono::seconds(30)))
      << session.terminal();
  int status = session.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.terminal();
  EXPECT_TRUE(fs::is_regular_file(root / "out/game/kivo"));
  EXPECT_FALSE(fs::exists(root / "out/game/libkivo_video.so"));
}

TEST_F(PackInteractive, SignedAndroidFormatAsksForAMaskedPassword) {
  // The Android build runs from the template cache (no download) up to the signing check.
  test::prefill_android_template(root);
  fs::create_directories(root / ".kivo/engine/1.2.0/android-aarch64");
  std::ofstream(root / ".kivo/engine/1.2.0/android-aarch64/libkivo.so") << "engine";
  test::ProbeSession session({"pack"}, probe());
  ASSERT_TRUE(session.wait_for("Select export target")) << session.terminal();
  // ESC [ B is the down arrow. The menu starts on the desktop entry, so two steps down pass the
  // web entry and land on Android.
  session.send("\x1b[B\x1b[B\r");  // Android
  ASSERT_TRUE(session.wait_for("Select Android output format")) << session.terminal();
  ASSERT_TRUE(session.wait_for("Export Android Gradle project")) << session.terminal();
  session.send("\x1b[B\x1b[B\r");  // release-aab
  ASSERT_TRUE(session.wait_for("Include video playback plugin?")) << session.terminal();
  session.send("\r");
  ASSERT_TRUE(session.wait_for("Android signing password")) << session.terminal();
  // The password is sent without Enter, so that the mask can be seen while the prompt is still
  // open: six characters give six bullets.
  session.send("s3cret");
  ASSERT_TRUE(session.wait_for("••••••")) << session.terminal();
  session.send("\r");
  int status = session.wait(std::chrono::seconds(30));
  // Checked after the process has ended, so it covers the whole session, including what is printed
  // after the prompt closes.
  EXPECT_EQ(session.terminal().find("s3cret"), std::string::npos) << session.terminal();
  EXPECT_NE(session.terminal().find("Android format: release-aab"), std::string::npos) << session.terminal();
  // The project names no keystore, so the build stops at the signing check.
  EXPECT_NE(session.terminal().find("Android keystore path is required for release builds."), std::string::npos)
      << session.terminal();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << session.terminal();
}

TEST_F(PackInteractive, WebAndFrameworkChoicesAskNoFurtherQuestions) {
  test::write_framework_files(root, R"({"name": "fw", "title": "T", "description": "D", "author": "A", "version": "1"})");
  struct Case {
    const char* keys;
    // The target menu runs desktop, web, Android, framework: one step down picks web and three
    // pick the framework archive. The file named beside the keys exists only if that choice was
    // taken.
    const char* archive;
  } cases[] = {{"\x1b[B\r", "game/index.html"}, {"\x1b[B\x1b[B\x1b[B\r", "framework.zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // Both cases write to the same directory, so it is cleared first; otherwise output of the web
    // case would remain during the framework case.
    fs::remove_all(root / "out");
    test::ProbeSession session({"pack", "--output", "out"}, probe());
    ASSERT_TRUE(session.wait_for("Kivo framework ZIP archive")) << session.terminal();
    session.send(c.keys);
    ASSERT_TRUE(session.wait_for("Packaging complete: ", 0, std::chrono::seconds(30))) << session.terminal();
    int status = session.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.terminal();
    EXPECT_EQ(session.terminal().find("Include video playback plugin?"), std::string::npos) << session.terminal();
    EXPECT_EQ(session.terminal().find("password"), std::string::npos) << session.terminal();
    EXPECT_TRUE(fs::exists(root / "out" / c.archive));
  }
}

TEST_F(PackCommand, InterruptDuringTheBuildEndsWith130AndLeavesNothing) {
  // Replaces the fixture's build script with one that reports and then sleeps, so the signal
  // arrives while the script is surely running.
  std::ofstream(root / "package.json") << R"({"name": "demo", "scripts": {"build": "echo started && sleep 20"}})";
  test::ProbeOptions o;
  o.program = KIVO_DEVTOOL_BIN;
  o.cwd = root.string();
  o.stdin_tty = false;
  o.stderr_tty = false;
  o.env = {{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}};
  test::ProbeSession session({"pack", "--target", "linux-amd64", "--compress"}, o);
  ASSERT_TRUE(session.wait_for("info: started", 0, std::chrono::seconds(20))) << session.terminal();
  session.kill_with(SIGINT);
  int status = session.wait();
  // 130 is the shell convention 128 + 2 for SIGINT. WIFEXITED demands that the process handled the
  // signal and exited by itself; a process killed by the signal would fail here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << session.terminal();
  expect_no_staging();
  EXPECT_FALSE(fs::exists(root / ".kivo/release"));
}


// Every path below `root`, sorted, with the pack's lock file left out: it stays
// beside the staging folder, since removing it would let two packs lock two files.
Lines tree_without_lock(const fs::path& root) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).string();
    // Only this exact path is skipped. Other things left under .kivo, even an empty directory,
    // still show up in the comparison.
    if (rel == ".kivo/tmp-pack.lock") continue;
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file of 4 GiB and a little, all hole but a few bytes: staged at once, long to deflate.
void write_sparse_4gib(const fs::path& path) {
  // The temporary stream closes at the end of this statement, so the byte is on file before
  // truncate extends it.
  std::ofstream(path).put('x');
  // The size is 4294967297 bytes, just past what 32 bits can hold; the `ll` suffix keeps the shift
  // from overflowing int. A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(::truncate(path.c_str(), (4ll << 30) + 1), 0);
}

class PackInterrupted : public PackCommand {
 protected:
  test::ProbeOptions probe() const {
    test::ProbeOptions o;
    o.program = KIVO_DEVTOOL_BIN;
    o.cwd = root.string();
    o.stdin_tty = false;
    o.stderr_tty = false;
    o.env = {{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}};
    return o;
  }
};

TEST_F(PackInterrupted, CtrlCInStagingOrWhileTheArchiveIsWrittenLeavesOnlyWhatWasThere) {
  struct Case {
    const char* stage;
    std::vector<std::string> args;
    // Matched as a part of the output, so "info: Creating zip archive: " works without the path
    // that follows it.
    const char* line;  // interrupted once this line is out
  } cases[] = {
      {"staging many files for the folder form", {"pack", "--target", "linux-amd64"}, "info: Copying assets..."},
      {"deflating a 4 GiB sparse file", {"pack", "--target", "linux-amd64", "--compress"}, "info: Creating zip archive: "},
  };
  // 20000 files of 4096 bytes, about 80 MB, spread over 50 folders of 400: file 123 becomes
  // assets/many/23/123. This keeps staging busy long enough for the signal to arrive in the middle
  // of it.
  for (int i = 0; i < 20000; ++i) {
    fs::create_directories(root / "assets/many" / std::to_string(i % 50));
    std::ofstream(root / "assets/many" / std::to_string(i % 50) / std::to_string(i)) << std::string(4096, 'm');
  }
  write_sparse_4gib(root / "assets/big.bin");
  // The lock file is the one thing a pack leaves that was not there: make it first.
  ASSERT_EQ(devtool({"--target", "linux-amd64", "--output", (tmp.path() / "first").string()}).exit_code, 0);
  // Taken after a complete pack whose output went outside the project, so what the build itself
  // writes is already in the snapshot and does not count as a leftover.
  const Lines before = tree_without_lock(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    test::ProbeSession session(c.args, probe());
    ASSERT_TRUE(session.wait_for(c.line, 0, std::chrono::seconds(60))) << session.terminal();
    session.kill_with(SIGINT);
    int status = session.wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << session.terminal();
    // A clean-up that the grace of Ctrl+C cut short would leave part of the staging folder.
    EXPECT_EQ(tree_without_lock(root), before);
  }
}

TEST_F(PackInterrupted, WhatAKilledPackLeftIsRemovedByTheNextPackOnly) {
  write_sparse_4gib(root / "assets/big.bin");
  test::ProbeSession killed({"pack", "--target", "linux-amd64", "--compress"}, probe());
  ASSERT_TRUE(killed.wait_for("info: Creating zip archive: ", 0, std::chrono::seconds(60))) << killed.terminal();
  auto find_parts = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root / ".kivo/release"))
      if (e.path().filename().string().ends_with(".part")) found.push_back(e.path());
    return found;
  };
  // The log line may come before the part file exists, so the test polls until it appears; killing
  // earlier could leave nothing to find.
  ASSERT_TRUE(test::wait_for([&] { return !find_parts().empty(); }));
  // SIGKILL cannot be caught, so the pack gets no chance to clean up and leaves its files as a
  // crash would.
  killed.kill_with(SIGKILL);
  // The process must be gone before the next pack starts, because the kernel drops its file locks
  // only when it ends.
  killed.wait();
  // Killed mid-archive: its staging folder and its part file stay, and its lock went with it.
  ASSERT_TRUE(fs::exists(root / ".kivo/tmp-pack"));
  const std::vector<fs::path> parts = find_parts();
  ASSERT_EQ(parts.size(), 1u);
  // The output directory the killed pack had made. It holds no finished archive, so the next pack
  // is expected to remove it along with the part file.
  const fs::path stamp = parts[0].parent_path();
  // A part file that a live writer holds (here this test) is left alone.
  fs::create_directories(root / ".kivo/release/20990101000000000");
  const fs::path held = root / ".kivo/release/20990101000000000/.game.zip.in-use.part";
  std::ofstream(held) << "still being written";
  int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // flock needs no write access, so a read-only descriptor will do. The lock lasts as long as the
  // descriptor is open, so it must stay open until the next pack has run and the checks are done.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  // The large file was only needed to slow the first pack down; without it the next one finishes
  // quickly.
  fs::remove(root / "assets/big.bin");
  auto next = devtool({"--target", "linux-amd64", "--compress"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(fs::exists(parts[0]));
  EXPECT_FALSE(fs::exists(stamp));
  // Both part files lie under .kivo/release and end in ".part"; what sets this one apart is the
  // lock held on it, not its name or place.
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(test::zip_reader_complaints(output_of(next) / "game.zip"), "");
  expect_no_staging();
  ::close(fd);
}

}  // namespace
}  // namespace kivo
