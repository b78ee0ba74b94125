#include "service/pack/pack.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <thread>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "service/video_decoder/video_decoder.hpp"
#include "support/fake_tools.hpp"
#include "support/pack_project.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_readers.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::TempDir;
using Lines = std::vector<std::string>;

// Every path below `root`, sorted, directories ending in "/".
Lines tree(const fs::path& root) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).string();
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct PackRun {
  Result<fs::path> result;
  std::vector<TaskEvent> events;
  Lines logs;
};

class Pack : public ::testing::Test {
 protected:
  TempDir home;
  TempDir project;
  TempDir bin;
  test::ScopedEnv home_env{"HOME", home.path().c_str()};
  std::string path_value = bin.path().string() + ":" + std::getenv("PATH");
  test::ScopedEnv path_env{"PATH", path_value.c_str()};

  Pack() {
    test::write_pack_project(project.path(), test::BuildTool::fake_yarn);
    test::write_fake_yarn(bin.path());
  }

  PackRun pack(PackOptions options, VideoDecoderSource source = VideoDecoderSource::built_in(),
               std::function<void(const TaskContext&)> meanwhile = {}) {
    auto [tx, rx] = event_channel();
    TaskContext ctx(tx);
    PackRun run{fail("not run"), {}, {}};
    std::thread helper;
    if (meanwhile) helper = std::thread([&] { meanwhile(ctx); });
    test::run_async([&]() -> asio::awaitable<void> {
      TaskContext pack_ctx = ctx.clone();
      run.result = co_await pack_project(options, project.path(), std::move(pack_ctx), source);
    }());
    if (helper.joinable()) helper.join();
    run.events = test::drain(rx);
    run.logs = test::log_lines(run.events);
    return run;
  }

  fs::path staging() const { return project.path() / ".kivo/tmp-pack"; }
};

const task_event::Started& started_of(const PackRun& run) { return std::get<task_event::Started>(run.events.front()); }
const TaskOutcome& outcome_of(const PackRun& run) { return std::get<task_event::Finished>(run.events.back()).outcome; }

TEST(PackReleaseStamp, IsTheUtcTimeToTheMillisecond) {
  using namespace std::chrono;
  // 2026-01-02 03:04:05.678 UTC
  const sys_time<milliseconds> t = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5} + milliseconds{678};
  EXPECT_EQ(pack_release_stamp(t), "20260102030405678");
  EXPECT_EQ(pack_release_stamp(sys_days{year{2026} / 12 / 31} + milliseconds{7}), "20261231000000007");
}

TEST_F(Pack, RefusesARequestInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    PackOptions options;
    bool without_engine;
    TaskKind kind;
    std::string title;
    std::string message;
  } cases[] = {
      {"no engine record is checked before the target", {}, true, TaskKind::pack, "Pack game",
       "No active engine version. Run \"kivo-devtool download\" first."},
      {"no target", {}, false, TaskKind::pack, "Pack game", "Target platform is required unless --framework is used."},
      {"android with compress", {.target = "android-aarch64", .compress = true}, false, TaskKind::android_pack,
       "Pack android-aarch64", "--compress is not supported for Android targets."},
      {"android without format", {.target = "android-aarch64"}, false, TaskKind::android_pack, "Pack android-aarch64",
       "Invalid --android-format. Supported values: debug-apk, release-apk, release-aab, android-project"},
      {"android with a bad format", {.target = "android-aarch64", .android_format = "apk"}, false,
       TaskKind::android_pack, "Pack android-aarch64",
       "Invalid --android-format. Supported values: debug-apk, release-apk, release-aab, android-project"},
      {"unknown target", {.target = "ios"}, false, TaskKind::pack, "Pack ios",
       "Unsupported target: \"ios\".\nSupported targets: windows-amd64, linux-amd64, linux-aarch64, macos-amd64, "
       "macos-aarch64, web-universal, android-aarch64"},
      {"targets compare byte for byte", {.target = "Android-aarch64"}, false, TaskKind::pack, "Pack Android-aarch64",
       "Unsupported target: \"Android-aarch64\".\nSupported targets: windows-amd64, linux-amd64, linux-aarch64, "
       "macos-amd64, macos-aarch64, web-universal, android-aarch64"},
      {"platform not downloaded", {.target = "linux-aarch64"}, false, TaskKind::pack, "Pack linux-aarch64",
       "Platform \"linux-aarch64\" not downloaded for version 1.2.0.\nRun \"kivo-devtool download\" to download it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.without_engine) fs::rename(project.path() / ".kivo/engine", project.path() / "engine-aside");
    auto run = pack(c.options);
    if (c.without_engine) fs::rename(project.path() / "engine-aside", project.path() / ".kivo/engine");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().full(), c.message);
    EXPECT_EQ(started_of(run).kind, c.kind);
    EXPECT_EQ(started_of(run).title, c.title);
    EXPECT_EQ(outcome_of(run), TaskOutcome::failed(c.message));
    // Refused before the build: nothing ran, nothing was staged or written.
    EXPECT_TRUE(run.logs.empty()) << run.logs.front();
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(project.path() / ".kivo/release"));
    if (std::string_view(c.name) == "constructible without events.json") {
      EXPECT_EQ(run.logs[run.logs.size() - 2], "info: Copying Construct file: builtins.json");
    }
  }
}

TEST_F(Pack, DesktopTargetAsAFolderLogsEveryStepAndLeavesNoStaging) {
  // A staging folder left by an interrupted pack is removed first.
  fs::create_directories(staging() / "old");
  auto run = pack({.target = "linux-amd64"});
  ASSERT_TRUE(run.result) << run.result.error().full();
  const fs::path out = *run.result;
  EXPECT_EQ(out.parent_path(), project.path() / ".kivo/release");
  const std::string stamp = out.filename().string();
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), ::isdigit)) << stamp;
  EXPECT_EQ(run.logs, (Lines{"info: Target: linux-amd64", "info: Engine version: 1.2.0", "info: Compress: false",
                             "info: Output: " + out.string(), "info: Building project...", "info: building run build",
                             "success: Build complete.", "info: Cleaning existing tmp-pack directory...",
                             "info: Copying assets...", "info: Copying index.json...", "info: Copying bundle: main.js",
                             "info: Copying native engine executable: kivo",
                             "info: Copying files to: " + (out / "game").string(), "info: Cleaning up tmp-pack...",
                             "success: Pack complete: " + out.string()}));
  EXPECT_EQ(tree(out / "game"),
            (Lines{"assets/", "assets/.keep", "assets/bg/", "assets/bg/sky.png", "assets/sprites/",
                   "assets/sprites/.a.png", "assets/sprites/a.png", "assets/sprites/readme.txt",
                   "assets/sprites/sub/", "assets/sprites/sub/b.png", "index.json", "kivo", "main.js"}));
  EXPECT_TRUE((fs::status(out / "game/kivo").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(outcome_of(run), TaskOutcome::succeeded());
  auto status = std::find_if(run.events.begin(), run.events.end(),
                             [](const TaskEvent& e) { return std::holds_alternative<task_event::Status>(e); });
  ASSERT_NE(status, run.events.end());
  EXPECT_EQ(std::get<task_event::Status>(*status).text, "Building project...");
}

TEST_F(Pack, CompressedDesktopPackHoldsThePluginBesideTheExecutable) {
  const fs::path cached = video_decoder_cache_dir(project.path(), "linux-amd64") / "libkivo_video.so";
  fs::create_directories(cached.parent_path());
  TempDir scratch;
  fs::copy_file(scratch.write("lib", "plugin bytes"), cached);
  auto run = pack({.target = "linux-amd64", .output = "dist-pack", .compress = true, .video_decoder = true});
  ASSERT_TRUE(run.result) << run.result.error().full();
  EXPECT_EQ(*run.result, project.path() / "dist-pack");
  const fs::path zip = project.path() / "dist-pack/game.zip";
  EXPECT_EQ(test::zip_reader_complaints(zip), "");
  auto listing = test::zip_listing(zip);
  EXPECT_NE(listing.find("kivo 0o100755 8 1980-01-01 00:00:00 22\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("libkivo_video.so 0o100644 8 1980-01-01 00:00:00 12\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("assets/ 0o40755 0 1980-01-01 00:00:00 0\n"), std::string::npos) << listing;
  auto plan = std::find(run.logs.begin(), run.logs.end(), "info: Video playback plugin: included");
  EXPECT_NE(plan, run.logs.end());
  auto created = std::find(run.logs.begin(), run.logs.end(), "info: Creating zip archive: " + zip.string());
  ASSERT_NE(created, run.logs.end());
  EXPECT_TRUE(created[1].starts_with("success: Archive created: " + zip.string() + " (")) << created[1];
  // The cached library is used as it is: no download line.
  for (const auto& line : run.logs) EXPECT_EQ(line.find("Downloading video decoder"), std::string::npos) << line;
}

TEST_F(Pack, WebTargetTakesTheEngineFilesAndTheProjectPage) {
  auto run = pack({.target = "web-universal", .output = (project.path() / "web-out").string(), .video_decoder = true});
  ASSERT_TRUE(run.result) << run.result.error().full();
  const fs::path game = project.path() / "web-out/game";
  EXPECT_EQ(tree(game), (Lines{"assets/", "assets/.keep", "assets/bg/", "assets/bg/sky.png", "assets/sprites/",
                               "assets/sprites/.a.png", "assets/sprites/a.png", "assets/sprites/readme.txt",
                               "assets/sprites/sub/", "assets/sprites/sub/b.png", "index.html", "index.json",
                               "kivo.wasm", "main.js"}));
  EXPECT_EQ(project.read(game / "index.html"), "<html>project page</html>\n");
  EXPECT_EQ(project.read(game / "index.json"), "{\"web\": true}\n");
  EXPECT_NE(std::find(run.logs.begin(), run.logs.end(),
                      "warn: Video playback plugin is not supported for target \"web-universal\"; ignoring "
                      "--video-decoder."),
            run.logs.end());
}

TEST_F(Pack, BuildFailureAndCancellationEndTheTaskAccordingly) {
  project.write("fail-build", "");
  auto failed = pack({.target = "linux-amd64"});
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().full(), "Project build exited with code 1");
  EXPECT_EQ(outcome_of(failed), TaskOutcome::failed("Project build exited with code 1"));
  EXPECT_NE(std::find(failed.logs.begin(), failed.logs.end(), "warn: build broke"), failed.logs.end());
  EXPECT_FALSE(fs::exists(staging()));

  fs::remove(project.path() / "fail-build");
  fs::remove(project.path() / "build-started");
  project.write("slow-build", "");
  auto cancelled = pack({.target = "linux-amd64"}, VideoDecoderSource::built_in(), [&](const TaskContext& ctx) {
    // Wait until the build is running, then cancel.
    EXPECT_TRUE(test::wait_for([&] { return fs::exists(project.path() / "build-started"); }));
    ctx.cancel.cancel();
  });
  ASSERT_FALSE(cancelled.result);
  EXPECT_EQ(outcome_of(cancelled), TaskOutcome::cancelled());
  EXPECT_NE(std::find(cancelled.logs.begin(), cancelled.logs.end(), "info: building run build"), cancelled.logs.end());
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(Pack, StagingFailureStillRemovesTheStagingFolder) {
  fs::remove(project.path() / "dist/js/main.js");
  auto run = pack({.target = "linux-amd64"});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().full(), "Bundle not found: " + (project.path() / "dist/js/main.js").string());
  ASSERT_GE(run.logs.size(), 2u);
  EXPECT_EQ(run.logs.back(), "info: Cleaning up tmp-pack...");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(project.path() / ".kivo/release"));
}

std::string meta_of(const fs::path& zip, const fs::path& scratch) {
  EXPECT_EQ(test::bsdtar_extract(zip, scratch), "");
  std::ifstream in(scratch / "meta.json");
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sorted entry names of the archive.
Lines entry_names(const fs::path& zip) {
  Lines names;
  std::istringstream listing(test::zip_listing(zip));
  for (std::string line; std::getline(listing, line);) names.push_back(line.substr(0, line.find(' ')));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Pack, FrameworkModeSelectsAssetsByPatternAndWritesItsMeta) {
  test::write_framework_files(project.path(), R"({"name": " fw ", "title": "T", "description": "D", "author": "A",
      "email": "  ", "version": "1.0",
      "assets": ["sprites/*.png", "bg", "missing.png", "../index.json", "**/.keep"]})");
  // Framework mode needs no engine.
  fs::remove_all(project.path() / ".kivo/engine");
  auto run = pack({.target = "android-aarch64", .framework = true, .video_decoder = true});
  ASSERT_TRUE(run.result) << run.result.error().full();
  EXPECT_EQ(started_of(run).kind, TaskKind::android_pack);
  EXPECT_EQ(started_of(run).title, "Pack framework");
  const fs::path out = *run.result;
  const fs::path zip = out / "framework.zip";
  EXPECT_EQ(run.logs,
            (Lines{"info: Mode: framework", "info: Compress: true", "info: Video playback plugin: included",
                   "info: Output: " + out.string(), "info: Building project...", "info: building run build",
                   "success: Build complete.", "info: Copying assets...", "warn: Asset path not found: missing.png",
                   "warn: Asset path not found: ../index.json", "info: Copying index.json...",
                   "info: Copying bundle: main.js",
                   "warn: src/commands/commands.ts not found, skipping commands schema generation.",
                   "info: Copying commands.schema.json...", "info: Copying index.html...",
                   "info: Copying index-preview.html...", "info: Writing framework meta.json...",
                   "info: Creating zip archive: " + zip.string(), run.logs[18], "info: Cleaning up tmp-pack...",
                   "success: Pack complete: " + out.string()}));
  EXPECT_EQ(entry_names(zip), (Lines{"assets/", "assets/.keep", "assets/bg/", "assets/bg/sky.png", "assets/sprites/",
                                     "assets/sprites/a.png", "commands.schema.json", "index-preview.html",
                                     "index.html", "index.json", "main.js", "meta.json"}));
  TempDir scratch;
  EXPECT_EQ(meta_of(zip, scratch.path()),
            "{\n  \"name\": \"fw\",\n  \"title\": \"T\",\n  \"description\": \"D\",\n  \"author\": \"A\",\n"
            "  \"version\": \"1.0\"\n}\n");
  EXPECT_EQ(test::zip_reader_complaints(zip), "");
}

TEST_F(Pack, FrameworkAssetPatternsDecideWhatIsPacked) {
  struct Case {
    const char* assets;
    Lines entries;
  } cases[] = {
      {R"("sprites/**/*.png")", {"assets/", "assets/sprites/", "assets/sprites/a.png", "assets/sprites/sub/",
                                 "assets/sprites/sub/b.png"}},
      {R"(["./sprites/{a,b}.png", "sprites\\sub\\?.png", "[a-c]*/sky.png"])",
       {"assets/", "assets/bg/", "assets/bg/sky.png", "assets/sprites/", "assets/sprites/a.png",
        "assets/sprites/sub/", "assets/sprites/sub/b.png"}},
      {"[]", {}},
      {"null", {"assets/", "assets/.keep", "assets/bg/", "assets/bg/sky.png", "assets/sprites/",
                "assets/sprites/.a.png", "assets/sprites/a.png", "assets/sprites/readme.txt", "assets/sprites/sub/",
                "assets/sprites/sub/b.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assets);
    test::write_framework_files(project.path(), std::string(R"({"name": "fw", "title": "T", "description": "D",
        "author": "A", "version": "1.0", "constructible": false, "assets": )") + c.assets + "}");
    auto run = pack({.framework = true});
    ASSERT_TRUE(run.result) << run.result.error().full();
    Lines names;
    for (auto& n : entry_names(*run.result / "framework.zip"))
      if (n.starts_with("assets/")) names.push_back(n);
    EXPECT_EQ(names, c.entries);
    TempDir scratch;
    EXPECT_NE(meta_of(*run.result / "framework.zip", scratch.path()).find("\"version\": \"1.0\",\n  \"constructible\": false\n}"),
              std::string::npos);
  }
}

TEST_F(Pack, FrameworkFilesThatAreMissingOrMalformedStopThePack) {
  const std::string good = R"({"name": "fw", "title": "T", "description": "D", "author": "A", "version": "1.0")";
  struct Case {
    const char* name;
    std::optional<std::string> framework_json;
    std::string message;
    const char* remove = nullptr;
  } cases[] = {
      {"no framework.json", std::nullopt,
       "framework.json not found in project root. This file is required for --framework mode."},
      {"a key twice", R"({"name": "a", "name": "b"})", "Failed to parse framework.json.: duplicate field `name`"},
      {"assets a number", R"({"assets": 5})",
       "Failed to parse framework.json.: data did not match any variant of untagged enum AssetPatternConfig"},
      {"blank name", R"({"name": " \t", "title": "T"})", "Missing required \"name\" field in framework.json."},
      {"no command schema", good + "}", "commands.schema.json not found. Run \"kivo-devtool schema\" to generate it first.",
       "commands.schema.json"},
      {"constructible without events.json", good + R"(, "constructible": true})", "Construct file not found: events.json"},
  };
  project.write("builtins.json", "[]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(project.path() / "framework.json");
    if (c.framework_json) test::write_framework_files(project.path(), *c.framework_json);
    if (c.remove) fs::remove(project.path() / c.remove);
    auto run = pack({.framework = true});
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.result.error().full().starts_with(c.message)) << run.result.error().full();
    EXPECT_EQ(outcome_of(run).state, TaskOutcome::State::failed);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(project.path() / ".kivo/release"));
    if (std::string_view(c.name) == "constructible without events.json") {
      EXPECT_EQ(run.logs[run.logs.size() - 2], "info: Copying Construct file: builtins.json");
    }
  }
}


// What the package holds of each entry, read back from the archive and from the folder form.
struct Packed {
  std::string zip_error, folder_error;
  std::string zip_bytes, folder_bytes;  // of the entry looked at, when both packs succeeded
};

TEST_F(Pack, LinksInTheProjectAreResolvedWhereverTheyLeadAndOtherFilesFailNamed) {
  TempDir beside;
  beside.write("shared/music.ogg", "shared music");
  beside.write("common/tiles/grass.png", "grass");
  const fs::path secret = beside.write("secret.txt", "owner only");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::mkfifo((beside.path() / "fifo").c_str(), 0644), 0);
  project.write("shared/theme.ogg", "theme in the project");
  const fs::path assets = project.path() / "assets";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string entry;     // looked at in the package; empty when the pack fails
    std::string bytes;     // what it holds
    std::string failure;   // the error's full text, when it fails
  } cases[] = {
      {"relative link to another file of the project",
       [&] { fs::create_symlink("../shared/theme.ogg", assets / "theme.ogg"); }, "assets/theme.ogg",
       "theme in the project", ""},
      {"link to a file beside the project", [&] { fs::create_symlink(beside.path() / "shared/music.ogg", assets / "music.ogg"); },
       "assets/music.ogg", "shared music", ""},
      {"link to a folder beside the project", [&] { fs::create_directory_symlink(beside.path() / "common", assets / "common"); },
       "assets/common/tiles/grass.png", "grass", ""},
      {"link to a file only its owner reads", [&] { fs::create_symlink(secret, assets / "notes.txt"); },
       "assets/notes.txt", "owner only", ""},
      {"loop", [&] { fs::create_directory_symlink("..", assets / "sprites/up"); }, "", "",
       "Cannot copy " + (assets / "sprites/up").string() +
           ": the link leads back into a folder that contains it (a loop)."},
      {"link to itself", [&] { fs::create_symlink("self", assets / "self"); }, "", "",
       "Cannot copy " + (assets / "self").string() + ": its link leads round in a loop."},
      {"link to a FIFO", [&] { fs::create_symlink(beside.path() / "fifo", assets / "pipe"); }, "", "",
       "Cannot copy " + (assets / "pipe").string() + ": it is a link to a FIFO, neither a regular file nor a folder."},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo((assets / "bg/pipe").c_str(), 0644), 0); }, "", "",
       "Cannot copy " + (assets / "bg/pipe").string() + ": it is a FIFO, neither a regular file nor a folder."},
      {"dangling link", [&] { fs::create_symlink("gone.png", assets / "gone"); }, "", "",
       "Cannot copy " + (assets / "gone").string() + ": its link cannot be followed: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    for (bool compress : {true, false}) {
      const std::string out = std::string("out-") + (compress ? "zip" : "folder");
      fs::remove_all(project.path() / out);
      auto run = pack({.target = "linux-amd64", .output = out, .compress = compress});
      EXPECT_FALSE(fs::exists(staging()));
      if (!c.failure.empty()) {
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().full(), c.failure);
        EXPECT_FALSE(fs::exists(project.path() / out));
        continue;
      }
      ASSERT_TRUE(run.result) << run.result.error().full();
      if (compress) {
        const fs::path zip = project.path() / out / "game.zip";
        EXPECT_EQ(test::zip_reader_complaints(zip), "");
        TempDir unpacked;
        ASSERT_EQ(test::bsdtar_extract(zip, unpacked.path()), "");
        EXPECT_EQ(unpacked.read(c.entry), c.bytes);
        EXPECT_FALSE(fs::is_symlink(unpacked.path() / c.entry));
      } else {
        const fs::path file = project.path() / out / "game" / c.entry;
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(project.read(file), c.bytes);
      }
    }
    // The next case starts from the fixture's tree again.
    for (const auto& e : std::vector<fs::directory_entry>(fs::recursive_directory_iterator(assets), {}))
      if (e.is_symlink() || (!e.is_directory() && !e.is_regular_file())) fs::remove(e.path());
  }
  // Nothing outside the project changed.
  EXPECT_EQ(beside.read("shared/music.ogg"), "shared music");
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Pack, NamesThatCollideInTheArchiveFailThePackNamingTheFile) {
  project.write("assets/a/b", "real folder");
  project.write("assets/a\\b", "backslash name");
  auto run = pack({.target = "linux-amd64", .output = "out", .compress = true});
  ASSERT_FALSE(run.result);
  // The project's own file is named: the staged copy is gone by the time the error is read.
  EXPECT_TRUE(run.result.error().full().starts_with("Cannot pack " + project.path().string() + "/assets/a"))
      << run.result.error().full();
  EXPECT_TRUE(run.result.error().full().ends_with(
      ": its name in the archive, \"assets/a/b\", is already taken by another file of the package."))
      << run.result.error().full();
  EXPECT_FALSE(fs::exists(project.path() / "out"));
  fs::remove_all(project.path() / "assets/a");
  fs::remove(project.path() / "assets/a\\b");

  project.write("assets/..\\..\\..\\evil.txt", "evil");
  run = pack({.target = "linux-amd64", .output = "out", .compress = true});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().full(),
            "Cannot pack " + (project.path() / "assets/..\\..\\..\\evil.txt").string() +
                ": its name in the archive, \"assets/../../../evil.txt\", holds a \"..\" component, which would "
                "lead outside the package.");
  EXPECT_FALSE(fs::exists(project.path() / "out"));
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(Pack, ASparseFileStaysSparseInTheFolderForm) {
  // 4 GiB and a little, all hole but for a few bytes in the middle.
  const fs::path big = project.path() / "assets/big.bin";
  {
    std::ofstream(big).put('\0');
  }
  ASSERT_EQ(::truncate(big.c_str(), (4ll << 30) + 4096), 0);
  {
    std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2ll << 30);
    f << "data in the middle";
  }
  auto run = pack({.target = "linux-amd64", .output = "out"});
  ASSERT_TRUE(run.result) << run.result.error().full();
  const fs::path copy = project.path() / "out/game/assets/big.bin";
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (4ll << 30) + 4096);
  EXPECT_LT(st.st_blocks * 512, 16ll << 20) << "the copy is not sparse";
  std::ifstream in(copy, std::ios::binary);
  in.seekg(2ll << 30);
  std::string middle(18, '\0');
  in.read(middle.data(), 18);
  EXPECT_EQ(middle, "data in the middle");
}

TEST_F(Pack, ASecondPackOfTheProjectFailsAtOnceAndTouchesNothing) {
  project.write("slow-build", "");
  std::optional<PackRun> second;
  Lines before;
  auto first = pack({.target = "linux-amd64", .output = "out", .compress = true}, VideoDecoderSource::built_in(),
                    [&](const TaskContext&) {
                      EXPECT_TRUE(test::wait_for([&] { return fs::exists(project.path() / "build-started"); }));
                      before = tree(project.path());
                      second = pack({.target = "linux-amd64", .output = "out2", .compress = true});
                      EXPECT_EQ(tree(project.path()), before);
                      fs::remove(project.path() / "slow-build");
                    });
  ASSERT_TRUE(second);
  ASSERT_FALSE(second->result);
  EXPECT_EQ(second->result.error().full(), "Another pack of this project is running.");
  EXPECT_EQ(outcome_of(*second), TaskOutcome::failed("Another pack of this project is running."));
  ASSERT_TRUE(first.result) << first.result.error().full();
  EXPECT_EQ(test::zip_reader_complaints(project.path() / "out/game.zip"), "");
  // The lock went with the first pack.
  auto third = pack({.target = "linux-amd64", .output = "out3", .compress = true});
  EXPECT_TRUE(third.result) << third.result.error().full();
}

TEST_F(Pack, AnOutputAtOrBelowTheStagingFolderIsRefusedBeforeAnythingIsStaged) {
  fs::create_directories(project.path() / ".kivo");
  fs::create_directory_symlink(project.path() / ".kivo/tmp-pack/deep", project.path() / "via-link");
  for (std::string output : std::vector<std::string>{".kivo/tmp-pack", ".kivo/tmp-pack/", ".kivo/tmp-pack/out", "via-link",
                             (project.path() / ".kivo/./tmp-pack/x").string()}) {
    for (bool compress : {true, false}) {
      SCOPED_TRACE(output);
      auto run = pack({.target = "linux-amd64", .output = output, .compress = compress});
      ASSERT_FALSE(run.result);
      EXPECT_TRUE(run.result.error().full().starts_with("The output directory " + (project.path() / output).string() +
                                                        " lies inside the staging folder " + staging().string()))
          << run.result.error().full();
      EXPECT_FALSE(fs::exists(staging()));
      EXPECT_FALSE(fs::exists(project.path() / "build-started"));
    }
  }
}

}  // namespace
}  // namespace kivo
