// pack --target android-aarch64 through the built binary: a pre-filled template
// cache whose gradlew is a fake script stands in for Gradle and the Android SDK.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../ui/probe_session.hpp"
#include "service/android/config.hpp"
#include "service/video_decoder/video_decoder.hpp"
#include "support/android_fixture.hpp"
#include "support/pack_project.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Lines = std::vector<std::string>;

// Packs a small project for Android with the built binary and checks the package, the log, the
// work folder and the processes left over. SetUp writes the project, an engine library and a
// template cache, so no test needs a download; the fake gradlew notes its arguments, folder and
// signing variables in a record file and takes its orders from FAKE_GRADLE_ variables. Plain runs
// go through devtool(), while those that need a signal or a password prompt use a probe session.
// The work folder outlives a pack, and several tests pack once just to have it. This password is
// distinctive, so finding it in a file means a leak.
constexpr const char* k_password = "Xy7-android-s3cret";

Lines lines_of(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool has_line(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A file that cannot be opened reads as empty, which lets a test poll for one that does not exist
// yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Folders end in "/", so a search for "app/build/" matches the folder and not a file of that name.
// Sorting is needed because the walk has no fixed order.
Lines sorted_tree(const fs::path& root) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).generic_string();
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every file below `root` whose bytes hold `needle`.
Lines files_containing(const fs::path& root, const std::string& needle) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

class PackAndroid : public ::testing::Test {
 protected:
  TempDir home, project_dir, tmp;
  fs::path root, work, record;

  void SetUp() override {
    root = fs::canonical(project_dir.path());
    work = root / ".kivo/android-build/android-aarch64";
    // Lies outside the project and the home folder: in the signing test it holds the password, and
    // the leak search covers those two.
    record = tmp.path() / "gradle-record.txt";
    test::write_pack_project(root, test::BuildTool::real_npm);
    project_dir.write(root / ".kivo/engine/1.2.0/android-aarch64/libkivo.so", "engine library");
    test::prefill_android_template(root);
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home.path().string()},
            {"TMPDIR", tmp.path().string()},
            {"NO_COLOR", "1"},
            {"FAKE_GRADLE_RECORD", record.string()}};
  }
  // Callers pass only what follows "pack". The fake Gradle's switches are cleared from the
  // inherited environment, so that `extra` alone turns them on.
  test::ProgramResult devtool(std::vector<std::string> args,
                              std::vector<std::pair<std::string, std::string>> extra = {}) const {
    args.insert(args.begin(), "pack");
    test::ProgramOptions o;
    o.cwd = root;
    o.env = env();
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    o.unset = {"FAKE_GRADLE_EXIT", "FAKE_GRADLE_NO_ARTIFACT", "FAKE_GRADLE_HANG"};
    return test::run_program(KIVO_DEVTOOL_BIN, args, o);
  }
  // Empty text means that Gradle was never run.
  std::string recorded() const { return fs::exists(record) ? slurp(record) : std::string(); }
  void expect_no_staging() const { EXPECT_FALSE(fs::exists(root / ".kivo/tmp-pack")); }
};

TEST_F(PackAndroid, DebugApkTwiceKeepsTheWorkFolderAndDropsTheStalePlugin) {
  // The plug-in comes from the project's cache, as a pack with --video-decoder takes it.
  project_dir.write(video_decoder_cache_dir(root, "android-aarch64") / "libkivo_video.so", "video library");
  auto first =
      devtool({"--target", "android-aarch64", "--android-format", "debug-apk", "--output", "out", "--video-decoder"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path artifact = root / "out/game-debug-apk.apk";
  // The fake writes the task name into the package, so the content shows which task built it.
  EXPECT_EQ(slurp(artifact), "package built by :app:assembleDebug\n");
  auto lines = lines_of(first.err);
  for (const char* line : {"info: Initializing Android work directory...", "info: Syncing Android project...",
                           "info: Running Gradle :app:assembleDebug...", "info: Starting a Gradle build",
                           "warn: warning: deprecated API", "warn: second warning"}) {
    EXPECT_TRUE(has_line(lines, line)) << line << "\n" << first.err;
  }
  EXPECT_TRUE(has_line(lines, "success: Android artifact created: " + artifact.string())) << first.err;
  EXPECT_EQ(lines.back(), "success: Packaging complete: " + (root / "out").string());
  EXPECT_EQ(recorded(), "args: --no-daemon :app:assembleDebug\ncwd: " + work.string() + "\n--\n");
  EXPECT_EQ(slurp(work / "app/src/main/jniLibs/arm64-v8a/libkivo_video.so"), "video library");
  EXPECT_EQ(slurp(work / "app/src/main/assets/main.js"), "built by npm");
  expect_no_staging();

  // Stands for state that Gradle keeps between builds; it survives only if the second pack reuses
  // the work folder instead of making it anew.
  project_dir.write(work / "app/build/intermediates/state.bin", "gradle state");
  // The plug-in is still in the project's cache, so its absence from the work folder afterwards
  // comes from the option.
  auto second = devtool(
      {"--target", "android-aarch64", "--android-format", "debug-apk", "--output", "out", "--video-decoder=false"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_FALSE(has_line(lines_of(second.err), "info: Initializing Android work directory...")) << second.err;
  EXPECT_FALSE(fs::exists(work / "app/src/main/jniLibs/arm64-v8a/libkivo_video.so"));
  EXPECT_EQ(slurp(work / "app/build/intermediates/state.bin"), "gradle state");
  EXPECT_EQ(second.err.find("Downloading Android template"), std::string::npos);
}

// Every entry below `root` with its mode and bytes.
Lines snapshot(const fs::path& root) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Zeroed first, so an entry that lstat cannot read shows up with mode 0. lstat describes a
    // link itself, so a file replaced by a link changes the snapshot.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // One line per entry: path, mode, then the bytes of a regular file. With the mode included, a
    // mere change of permissions is noticed too.
    out.push_back(e.path().lexically_relative(root).generic_string() + " " + std::to_string(st.st_mode) + " " +
                  (S_ISREG(st.st_mode) ? slurp(e.path()) : std::string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PackAndroid, LinksOutOfTheWorkFolderFailThePackAndChangeNothingOutside) {
  const Lines args = {"--target", "android-aarch64", "--android-format", "debug-apk", "--output", "out"};
  // Makes the work folder, parts of which are then replaced by links.
  ASSERT_EQ(devtool(args).exit_code, 0);
  // A folder beside the project shaped like app/src/main, and a wrapper that leaves a mark when run.
  const fs::path outside = tmp.path() / "outside";
  project_dir.write(outside / "assets/keep.txt", "keep me");
  project_dir.write(outside / "res/values/strings.xml", "<resources/>");
  project_dir.write(outside / "gradlew", "#!/bin/sh\ntouch \"" + (tmp.path() / "ran").string() + "\"\n");
  // No execute bit: a pack that followed the link to make the wrapper executable would change this
  // mode, and the snapshot would show it.
  fs::permissions(outside / "gradlew", static_cast<fs::perms>(0640));
  const Lines before = snapshot(outside);

  // `at` is the entry of the work folder to replace, `target` what the link put there points to.
  struct Case {
    const char* name;
    fs::path at;
    fs::path target;
  };
  const Case cases[] = {{"gradlew", work / "gradlew", outside / "gradlew"},
                        {"app/src/main", work / "app/src/main", outside}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kept = tmp.path() / "kept";
    // The real entry is set aside and put back at the end of the round, so each case meets a work
    // folder with just one link in it.
    fs::rename(c.at, kept);
    fs::create_symlink(c.target, c.at);
    auto r = devtool(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has_line(lines_of(r.err), "error: Symbolic links are not followed in the Android build: " +
                                              c.at.string()))
        << r.err;
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
    expect_no_staging();
    // Removes the link and not what it points to, which clears the place for the real entry.
    fs::remove(c.at);
    fs::rename(kept, c.at);
  }
}

TEST_F(PackAndroid, GradleFailuresEndThePack) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string error;
  };
  // First Gradle fails with its own exit code, then it succeeds but leaves no package, which must
  // count as a failure too.
  const Case cases[] = {
      {{{"FAKE_GRADLE_EXIT", "3"}}, "error: Gradle build exited with code 3"},
      {{{"FAKE_GRADLE_NO_ARTIFACT", "1"}},
       "error: Gradle reported success but artifact was not found: " +
           (work / "app/build/outputs/apk/debug/app-debug.apk").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove_all(work / "app/build");  // an earlier run's package would still be there
    auto r = devtool({"--target", "android-aarch64", "--android-format", "debug-apk", "--output", "out"}, c.env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    // The error has to be the last line, after whatever Gradle printed.
    EXPECT_EQ(lines.back(), c.error) << r.err;
    EXPECT_TRUE(has_line(lines, "warn: warning: deprecated API")) << r.err;
    EXPECT_TRUE(has_line(lines, "warn: second warning")) << r.err;
    EXPECT_FALSE(fs::exists(root / "out/game-debug-apk.apk"));
    expect_no_staging();
  }
}

TEST_F(PackAndroid, CtrlCKillsGradleAndEverythingItStarted) {
  // The fake gets this path in FAKE_GRADLE_HANG and writes two pids there, its shell's and that of
  // the sleeper it started.
  const fs::path pids = tmp.path() / "gradle-pids";
  test::ProbeOptions o;
  o.program = KIVO_DEVTOOL_BIN;
  o.cwd = root.string();
  o.stdin_tty = false;
  o.stderr_tty = false;
  o.env = env();
  o.env.emplace_back("FAKE_GRADLE_HANG", pids.string());
  test::ProbeSession session({"pack", "--target", "android-aarch64", "--android-format", "debug-apk"}, o);
  // Waits for a line that comes from the running build, so the signal arrives while Gradle is at
  // work.
  ASSERT_TRUE(session.wait_for("Starting a Gradle build", 0, std::chrono::seconds(30))) << session.terminal();
  // Both pids are written whole once the line has ended.
  ASSERT_TRUE(test::wait_for([&] { return slurp(pids).ends_with("\n"); }));
  int shell = 0, sleeper = 0;
  std::ifstream(pids) >> shell >> sleeper;
  // Checking the second pid covers both: if the first cannot be read, extraction stops and the
  // second stays 0.
  ASSERT_GT(sleeper, 0);
  session.kill_with(SIGINT);
  int status = session.wait(std::chrono::seconds(20));
  // 130 is 128 + 2, the shell's convention for SIGINT. It must be a normal exit with that code,
  // not death by the signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << session.terminal();
  // Both pids are polled, since killing the shell alone would leave its child running.
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(shell) && test::process_gone(sleeper); }));
  expect_no_staging();
}

TEST_F(PackAndroid, ReleaseBundleIsSignedWithThePasswordOnlyInGradlesEnvironment) {
  project_dir.write(root / "keys/release.jks", "keystore");
  AndroidConfig android;
  // The keystore path is relative to the project; Gradle's record below shows it made absolute.
  android.signing = {"keys/release.jks", "upload"};
  ASSERT_TRUE(save_android_config(root, android));
  // Read after the signing settings are saved, so the comparison at the end shows whether the pack
  // itself wrote to the file.
  const std::string config = slurp(root / "kivo.json");

  // Leaves the terminal settings at their defaults, unlike the Ctrl-C test, because the password
  // is asked for on the terminal.
  test::ProbeOptions o;
  o.program = KIVO_DEVTOOL_BIN;
  o.cwd = root.string();
  o.env = env();
  test::ProbeSession session({"pack", "--target", "android-aarch64", "--android-format", "release-aab", "--output",
                              "out", "--video-decoder=false"},
                             o);
  ASSERT_TRUE(session.wait_for("Android signing password")) << session.terminal();
  session.send(k_password);
  session.send("\r");
  int status = session.wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.terminal();
  EXPECT_EQ(slurp(root / "out/game-release-aab.aab"), "package built by :app:bundleRelease\n");
  // The record is compared whole: the one password serves as both key and store password, and the
  // argument line does not carry it.
  EXPECT_EQ(recorded(), "args: --no-daemon :app:bundleRelease\ncwd: " + work.string() +
                            "\nKIVO_KEYSTORE_PATH=" + (root / "keys/release.jks").string() +
                            "\nKIVO_KEY_ALIAS=upload\nKIVO_KEY_PASSWORD=" + k_password +
                            "\nKIVO_STORE_PASSWORD=" + k_password + "\n--\n");
  EXPECT_EQ(session.terminal().find(k_password), std::string::npos) << session.terminal();
  EXPECT_EQ(session.out().find(k_password), std::string::npos);
  // Covers the work folder as well, since it lies under the root. Comparing lists makes a failure
  // print the paths of the files concerned.
  EXPECT_EQ(files_containing(root, k_password), Lines{});
  EXPECT_EQ(files_containing(home.path(), k_password), Lines{});
  EXPECT_EQ(slurp(root / "kivo.json"), config);
}

TEST_F(PackAndroid, ProjectExportLeavesOutBuildStateAndRefusesNesting) {
  ASSERT_EQ(devtool({"--target", "android-aarch64", "--android-format", "debug-apk", "--output", "out"}).exit_code, 0);
  project_dir.write(work / "local.properties", "sdk.dir=/opt/sdk\n");
  project_dir.write(work / ".gradle/8.0/cache", "x");
  project_dir.write(work / ".idea/workspace.xml", "x");
  // Only the build output in app/build is left out; a source folder that happens to be called
  // "build" must be exported.
  project_dir.write(work / "app/src/build/kept.txt", "kept");
  auto r = devtool({"--target", "android-aarch64", "--android-format", "android-project", "--output", "export"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path exported = root / "export/android-project";
  EXPECT_TRUE(has_line(lines_of(r.err), "info: Exporting Android Studio project: " + exported.string())) << r.err;
  auto tree = sorted_tree(exported);
  for (const char* gone : {"local.properties", ".gradle/", ".idea/", "app/build/"}) {
    EXPECT_EQ(std::find(tree.begin(), tree.end(), gone), tree.end()) << gone;
  }
  for (const char* kept : {"gradlew", "kivo.properties", "app/src/build/kept.txt", "app/src/main/assets/main.js",
                           "app/src/main/res/values/strings.xml", "app/src/main/jniLibs/arm64-v8a/libkivo.so"}) {
    EXPECT_NE(std::find(tree.begin(), tree.end(), kept), tree.end()) << kept;
  }
  EXPECT_EQ(recorded().find("--\n"), recorded().rfind("--\n"));  // Gradle ran for the first pack only

  // The output lies inside the work folder that is to be copied, so the export would end up within
  // its own source.
  auto nested = devtool(
      {"--target", "android-aarch64", "--android-format", "android-project", "--output", (work / "exports").string()});
  EXPECT_EQ(nested.exit_code, 1);
  auto lines = lines_of(nested.err);
  ASSERT_FALSE(lines.empty());
  // The path named is the final folder, with "android-project" added to the output option.
  EXPECT_EQ(lines.back(), "error: Unsafe Android project output path: " + (work / "exports/android-project").string())
      << nested.err;
  expect_no_staging();
}

}  // namespace
}  // namespace kivo
