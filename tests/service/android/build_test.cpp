/*
 * Runs the Android build in temporary folders and checks what reaches the work folder, how the
 * fake Gradle wrapper was started, what was logged and what a failure leaves behind.
 * `BuildFixture` lays out a project, an engine and staged assets; a test changes files or
 * kivo.json, calls `build`, then compares the status, the log lines and the disk. Several tests
 * build twice with one fixture, because the second build reuses the work folder of the first. The
 * export tests mostly call the copy function on plain folders, and the last test reaches an export
 * through the build.
 */
#include "service/android/build.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/android_fixture.hpp"
#include "support/fake_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using test::ScopedEnv;
using test::TempDir;

// Distinctive enough that a plain byte search in files and events finds it only where the build
// put it.
constexpr const char* k_password = "s3cr3t-Pa55w0rd";

// Relative paths below `root`, sorted because directory iteration has no fixed order, with folders
// ending in "/". A missing root and an empty one both give an empty list. A link to a folder also
// gets the "/", since `is_directory` follows it, but the iterator does not descend into it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(e.path().lexically_relative(root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What xmllint reads from `file` with the XPath `expr`; fails the test when the file is not well-formed XML.
std::string xpath(const fs::path& file, const std::string& expr) {
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value; the query below runs even after a parse error.
  auto parsed = test::run_program("/usr/bin/xmllint", {"--noout", file.string()});
  EXPECT_EQ(parsed.exit_code, 0) << file << ": " << parsed.err;
  auto value = test::run_program("/usr/bin/xmllint", {"--xpath", expr, file.string()});
  std::string text = value.out;
  if (text.ends_with("\n")) text.pop_back();  // xmllint ends its output with a line feed
  return text;
}

// Kinds of event other than these four give an empty text, so a search through the results simply
// passes over them.
std::string event_text(const TaskEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, task_event::Started>) return e.title;
        if constexpr (std::is_same_v<T, task_event::Status> || std::is_same_v<T, task_event::Log>) return e.text;
        if constexpr (std::is_same_v<T, task_event::Finished>) return e.outcome.message;
        return {};
      },
      event);
}

// Member order matters: the paths are built from `dir`, the context from `channel` and the first
// variable from `record`. As the first member, `dir` is also destroyed last.
struct BuildFixture {
  TempDir dir;
  fs::path project = dir.path() / "game";
  fs::path engine = dir.path() / "engine/android-aarch64";
  fs::path staged = dir.path() / "staged";
  fs::path out = dir.path() / "out";
  fs::path record = dir.path() / "gradle-record.txt";
  fs::path work = project / ".kivo/android-build/android-aarch64";
  fs::path main = work / "app/src/main";
  std::pair<EventSender, EventReceiver> channel = event_channel();
  TaskContext ctx{channel.first};
  ScopedEnv record_env{"FAKE_GRADLE_RECORD", record.c_str()};
  // A test that needs one of these set declares its own ScopedEnv after the fixture; being the
  // later local, it is destroyed before the fixture's.
  ScopedEnv exit_env{"FAKE_GRADLE_EXIT", nullptr};
  ScopedEnv artifact_env{"FAKE_GRADLE_NO_ARTIFACT", nullptr};
  ScopedEnv hang_env{"FAKE_GRADLE_HANG", nullptr};
  // Grows over all builds of the fixture, whereas `last_logs` is replaced by each build.
  std::vector<std::string> all_logs;
  std::vector<std::string> all_event_texts;  // every text any event carried

  BuildFixture() {
    test::prefill_android_template(project);
    dir.write(engine / "libkivo.so", "engine library");
    dir.write(staged / "index.json", "{}");
    dir.write(staged / "assets/a.txt", "asset a");
    dir.write(staged / "assets/b.txt", "asset b");
    write_kivo_json(R"({"engine": {"version": "1.0.0"}, "android": {"appName": "Tale"}})");
  }
  void write_kivo_json(std::string_view text) const { dir.write(project / "kivo.json", text); }

  // A valid request without signing password or video library; tests set those on the returned
  // value before they pass it to `build`.
  AndroidBuildRequest request(std::string format) {
    AndroidBuildRequest r{project, engine, staged, out, std::move(format), std::nullopt, std::nullopt, ctx.clone()};
    // Unreachable: the pre-filled cache must keep the build away from the network.
    r.template_source = {"http://127.0.0.1:1/v0.0.1.zip", std::string(64, '0')};
    return r;
  }
  Status build(AndroidBuildRequest r) {
    // Starts as a failure, so a coroutine that never got to assign its result cannot pass for a
    // successful build.
    Status st = fail("not run");
    // The coroutine reaches its captures through the closure, a temporary that lives until the end
    // of this statement, so the whole build has to finish inside this call.
    test::run_async([&]() -> asio::awaitable<void> { st = co_await build_android_package(std::move(r)); }());
    // Drained after each build, so that the events of one build do not show up in the `last_logs`
    // of the next.
    auto events = test::drain(channel.second);
    last_logs = test::log_lines(events);
    all_logs.insert(all_logs.end(), last_logs.begin(), last_logs.end());
    for (const auto& e : events) all_event_texts.push_back(event_text(e));
    return st;
  }
  Status build(std::string format) { return build(request(std::move(format))); }
  // An empty text means that there is no record, which is how the tests show that Gradle was not
  // started.
  std::string recorded() const { return fs::exists(record) ? dir.read(record) : std::string(); }
  std::vector<std::string> last_logs;
};

// kivo.json is broken on purpose: if it were read before the format is checked, the error would be
// about parsing. The formats tried are one in the wrong case, an empty one and an incomplete one.
TEST(AndroidBuild, UnknownFormatFailsBeforeAnythingIsRead) {
  BuildFixture f;
  f.write_kivo_json("{ not json");
  for (const char* format : {"Release-APK", "", "apk"}) {
    SCOPED_TRACE(format);
    auto st = f.build(format);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(),
              "Invalid --android-format. Supported values: debug-apk, release-apk, release-aab, android-project");
  }
  EXPECT_FALSE(fs::exists(f.work));
  // The counterpart: with a valid format the same file does fail, so the errors above really came
  // first.
  auto bad_config = f.build("debug-apk");
  ASSERT_FALSE(bad_config);
  EXPECT_EQ(bad_config.error().plain(), "Failed to parse kivo.json.");
}

// The first build has a video library and two assets. The second has no video library, another
// asset and a new configuration, which shows what is kept and what is replaced.
TEST(AndroidBuild, DebugApkFirstAndSecondBuild) {
  BuildFixture f;
  f.dir.write("video/libkivo_video.so", "video library");
  auto first = f.request("debug-apk");
  first.video_decoder_library = f.dir.path() / "video/libkivo_video.so";
  auto st = f.build(std::move(first));
  ASSERT_TRUE(st) << st.error().full();
  // "game" is the name of the project folder; the app name "Tale" plays no part in the file name.
  const fs::path artifact = f.out / "game-debug-apk.apk";
  EXPECT_EQ(f.dir.read(artifact), "package built by :app:assembleDebug\n");
  // Fatal, because the lines below index the first three entries.
  ASSERT_GE(f.last_logs.size(), 3u);
  EXPECT_EQ(f.last_logs[0], "info: Initializing Android work directory...");
  EXPECT_EQ(f.last_logs[1], "info: Syncing Android project...");
  EXPECT_EQ(f.last_logs[2], "info: Running Gradle :app:assembleDebug...");
  EXPECT_EQ(f.last_logs.back(), "success: Android artifact created: " + artifact.string());
  EXPECT_TRUE(has_line(f.last_logs, "warn: second warning"));
  // Comparing the whole record also shows that Gradle ran once and that no keystore or password
  // lines follow, unlike in a release build.
  EXPECT_EQ(f.recorded(), "args: --no-daemon :app:assembleDebug\ncwd: " + f.work.string() + "\n--\n");

  // The staged folder as a whole becomes the app's `assets` folder, so its own `assets/a.txt` ends
  // up one level deeper.
  EXPECT_EQ(f.dir.read(f.main / "assets/assets/a.txt"), "asset a");
  EXPECT_EQ(f.dir.read(f.main / "jniLibs/arm64-v8a/libkivo.so"), "engine library");
  EXPECT_EQ(f.dir.read(f.main / "jniLibs/arm64-v8a/libkivo_video.so"), "video library");
  // kivo.json names no application id, version code or orientation here, so these are the values
  // used when they are absent.
  EXPECT_EQ(f.dir.read(f.work / "kivo.properties"),
            "KIVO_APPLICATION_ID=com.example.game\nKIVO_VERSION_CODE=1\nKIVO_VERSION_NAME=1.0.0\n"
            "KIVO_ORIENTATION=sensorLandscape\n");
  EXPECT_EQ(f.dir.read(f.main / "res/values/strings.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"app_name\">Tale</string>\n"
            "</resources>\n");
  EXPECT_EQ(f.dir.read(f.main / "res/values/colors.xml"), "<resources />\n");
  EXPECT_TRUE(fs::exists(f.main / "res/mipmap-hdpi/ic_launcher.webp"));
  // Nothing beside the work folder is left from its first copy.
  std::vector<std::string> build_dir;
  for (const auto& e : fs::directory_iterator(f.project / ".kivo/android-build")) {
    build_dir.push_back(e.path().filename().string());
  }
  EXPECT_EQ(build_dir, std::vector<std::string>{"android-aarch64"});

  // Gradle's own state survives; the synchronised parts follow the new game.
  f.dir.write(f.work / "app/build/intermediates/cache.bin", "incremental");
  f.dir.write(f.work / "local.properties", "sdk.dir=/opt/android\n");
  fs::remove_all(f.staged / "assets");
  f.dir.write(f.staged / "assets/c.txt", "asset c");
  // In JSON the two backslashes stand for one, so the version name is 2.0\beta. A properties file
  // also treats the backslash as an escape, so it is written doubled there, which takes four in
  // the C++ literal below.
  f.write_kivo_json(R"({"android": {"appName": "Tale 2", "versionName": "2.0\\beta", "orientation": "sensor"}})");
  st = f.build("debug-apk");
  ASSERT_TRUE(st) << st.error().full();
  // The work folder exists by now, so the template is not copied again and the log starts with the
  // sync.
  EXPECT_FALSE(has_line(f.last_logs, "info: Initializing Android work directory..."));
  EXPECT_EQ(f.last_logs.front(), "info: Syncing Android project...");
  // The exact list shows that the assets are replaced, not merged: a.txt and b.txt from the first
  // build are gone.
  EXPECT_EQ(tree(f.main / "assets"), (std::vector<std::string>{"assets/", "assets/c.txt", "index.json"}));
  // This request names no video library, so the copy from the first build has to go; otherwise
  // Gradle would still find it among the native libraries.
  EXPECT_FALSE(fs::exists(f.main / "jniLibs/arm64-v8a/libkivo_video.so"));
  EXPECT_EQ(f.dir.read(f.work / "app/build/intermediates/cache.bin"), "incremental");
  EXPECT_EQ(f.dir.read(f.work / "kivo.properties"),
            "KIVO_APPLICATION_ID=com.example.game\nKIVO_VERSION_CODE=1\nKIVO_VERSION_NAME=2.0\\\\beta\n"
            "KIVO_ORIENTATION=fullSensor\n");
  for (const auto& line : f.all_logs) EXPECT_EQ(line.find("Downloading Android template"), std::string::npos);
}

TEST(AndroidBuild, WorkFolderCopyThatFailsLeavesNothingAndIsRetried) {
  BuildFixture f;
  const fs::path loop = f.project / ".kivo/android-template/0.0.1/app/loop";
  fs::create_directory_symlink(f.project / ".kivo/android-template/0.0.1/app", loop);  // a cycle fails the copy
  auto st = f.build("debug-apk");
  ASSERT_FALSE(st);
  EXPECT_TRUE(has_line(f.last_logs, "info: Initializing Android work directory..."));
  // A partly copied work folder would look initialized to the next build, which would then skip
  // the copy and run with files missing.
  EXPECT_EQ(tree(f.project / ".kivo/android-build"), std::vector<std::string>{});
  // With the cycle gone the same project builds, and the log shows that the first copy is made
  // again from the start.
  fs::remove(loop);
  st = f.build("debug-apk");
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_TRUE(has_line(f.last_logs, "info: Initializing Android work directory..."));
  EXPECT_TRUE(fs::is_regular_file(f.work / "gradlew"));
}

// If a failed removal were ignored, the package could contain a video library that the request no
// longer names. The build therefore has to stop before Gradle starts.
TEST(AndroidBuild, StaleVideoLibraryThatCannotBeRemovedFailsTheBuild) {
  BuildFixture f;
  ASSERT_TRUE(f.build("debug-apk"));
  // A folder with content in its place cannot be removed as a file.
  f.dir.write(f.main / "jniLibs/arm64-v8a/libkivo_video.so/stuck", "x");
  auto st = f.build("debug-apk");
  ASSERT_FALSE(st);
  EXPECT_FALSE(has_line(f.last_logs, "info: Running Gradle :app:assembleDebug..."));
}

TEST(AndroidBuild, MissingLibrariesFail) {
  BuildFixture f;
  auto r = f.request("debug-apk");
  // The engine library is still present here, so the error can only be about the video library.
  // The second half removes the engine library and requests no video library.
  r.video_decoder_library = f.dir.path() / "nowhere/libkivo_video.so";
  auto st = f.build(std::move(r));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(),
            "Android video decoder library not found: " + (f.dir.path() / "nowhere/libkivo_video.so").string());
  fs::remove(f.engine / "libkivo.so");
  st = f.build("debug-apk");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Android engine library not found: " + (f.engine / "libkivo.so").string());
}

TEST(AndroidBuild, LauncherIconAndAppNameAreValidXml) {
  BuildFixture f;
  // Holds the five characters that XML predefines entities for, and two three-byte UTF-8
  // characters that have to pass through unchanged.
  const std::string name = "Tom & Jerry's <\"Big\"> \xE6\x97\xA5\xE6\x9C\xAC";
  // The upper-case extension has to count as PNG. The content is no decodable image, which is
  // enough because the tests below compare it byte for byte.
  f.dir.write(f.project / "icons/App.PNG", "\x89PNG icon bytes");
  // The literal is split because \x escapes do not work inside a raw string. The icon path and the
  // colour have spaces around them, which the build has to trim.
  f.write_kivo_json(R"({"android": {"appName": "Tom & Jerry's <\"Big\"> )"
                    "\xE6\x97\xA5\xE6\x9C\xAC"
                    R"(", "icon": {"source": " icons/App.PNG ", "background": {"color": " #A0b1C2 "}}}})");
  auto st = f.build("debug-apk");
  ASSERT_TRUE(st) << st.error().full();
  const fs::path res = f.main / "res";
  EXPECT_EQ(f.dir.read(res / "values/strings.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"app_name\">Tom &amp; "
            "Jerry&apos;s &lt;&quot;Big&quot;&gt; \xE6\x97\xA5\xE6\x9C\xAC</string>\n</resources>\n");
  // The comparison above fixes the exact escaping; this one shows that an XML parser gets the
  // original name back.
  EXPECT_EQ(xpath(res / "values/strings.xml", "string(/resources/string[@name='app_name'])"), name);

  const std::string adaptive = f.dir.read(res / "mipmap-anydpi-v26/ic_launcher.xml");
  // The size guards the file as a whole, and the round variant must be identical to it.
  EXPECT_EQ(adaptive.size(), 265u);
  EXPECT_EQ(f.dir.read(res / "mipmap-anydpi-v26/ic_launcher_round.xml"), adaptive);
  // Matching on `local-name()` avoids having to declare the android prefix to xmllint. `string()`
  // takes the first node of a set, here the first attribute of the element.
  EXPECT_EQ(xpath(res / "mipmap-anydpi-v26/ic_launcher.xml", "string(//*[local-name()='foreground']/@*)"),
            "@drawable/ic_launcher_foreground");
  EXPECT_EQ(xpath(res / "drawable/ic_launcher_background.xml", "string(//*[local-name()='solid']/@*)"), "#A0b1C2");
  const fs::path foreground = res / "drawable-v24/ic_launcher_foreground.xml";
  // No padding is configured, and 19.44 is the inset that belongs to a padding of 0.18: 0.18 × 108
  // = 19.44.
  for (const char* side : {"insetLeft", "insetTop", "insetRight", "insetBottom"}) {
    EXPECT_EQ(xpath(foreground, std::string("string(//@*[local-name()='") + side + "'])"), "19.44dp") << side;
  }
  // The queries above ignore namespaces, so one attribute is checked here for being in the android
  // namespace.
  EXPECT_EQ(xpath(foreground, "namespace-uri(//@*[local-name()='insetTop'])"),
            "http://schemas.android.com/apk/res/android");
  EXPECT_EQ(f.dir.read(res / "drawable-nodpi/ic_launcher_foreground_base.png"), "\x89PNG icon bytes");
  for (const char* density : {"mdpi", "hdpi", "xhdpi", "xxhdpi", "xxxhdpi"}) {
    SCOPED_TRACE(density);
    const fs::path mipmap = res / (std::string("mipmap-") + density);
    // The exact list shows that the template's .webp icons are gone. Android names such resources
    // without their extension, so a .webp and a .png of the same name in one folder would clash.
    EXPECT_EQ(tree(mipmap), (std::vector<std::string>{"ic_launcher.png", "ic_launcher_round.png"}));
    EXPECT_EQ(f.dir.read(mipmap / "ic_launcher_round.png"), "\x89PNG icon bytes");
  }

  // Without an icon source the template's icons come back.
  f.write_kivo_json(R"({"android": {"icon": {"source": "  "}}})");
  st = f.build("debug-apk");
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_FALSE(fs::exists(res / "mipmap-anydpi-v26"));
  EXPECT_EQ(tree(res / "mipmap-hdpi"), (std::vector<std::string>{"ic_launcher.webp", "ic_launcher_round.webp"}));
}

// Existence is checked before the type: the same .jpg path is first reported as not found and,
// once the file exists, as not being a PNG.
TEST(AndroidBuild, IconSourceChecks) {
  BuildFixture f;
  f.write_kivo_json(R"({"android": {"icon": {"source": "icons/app.jpg"}}})");
  auto missing = f.build("debug-apk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Android icon source not found: " + (f.project / "icons/app.jpg").string());
  f.dir.write(f.project / "icons/app.jpg", "jpeg");
  auto jpeg = f.build("debug-apk");
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().full(), "Android icon source must be a PNG file.");
}

TEST(AndroidBuild, IconInsetAndProperties) {
  // The inset is the padding times 108, with the padding limited to 0 through 0.5 and two decimals
  // written: 0.25 gives 27.00, 0.7 is cut to 0.5 and gives 54.00, and -0.1 gives 0.00.
  const std::pair<double, const char*> insets[] = {{0.18, "19.44"}, {0.5, "54.00"}, {0.7, "54.00"},
                                                   {-0.1, "0.00"},  {0.0, "0.00"},  {0.25, "27.00"}};
  for (const auto& [padding, text] : insets) EXPECT_EQ(android_icon_inset(padding), text) << padding;

  AndroidConfig config;
  config.application_id = "com.acme.tale";
  config.version_code = 42;
  // The value is 1\2\\3. Each backslash is doubled in the properties text, so one becomes two and
  // two become four.
  config.version_name = "1\\2\\\\3";
  // "portrait" and "landscape" map to the variants that still turn with the sensor within their
  // orientation, and "sensor" to the one that allows all four.
  for (const auto& [orientation, mapped] :
       {std::pair{"portrait", "sensorPortrait"}, {"sensor", "fullSensor"}, {"landscape", "sensorLandscape"}}) {
    config.orientation = orientation;
    EXPECT_EQ(android_properties_text(config), std::string("KIVO_APPLICATION_ID=com.acme.tale\nKIVO_VERSION_CODE=42\n"
                                                           "KIVO_VERSION_NAME=1\\\\2\\\\\\\\3\nKIVO_ORIENTATION=") +
                                                   mapped + "\n");
  }
}

// Every file below `root` whose bytes contain `needle`.
std::vector<std::string> files_containing(const fs::path& root, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // Reads the whole file before searching, so a match cannot be missed by falling across two
    // reads.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

TEST(AndroidBuild, ReleaseAabIsSignedAndThePasswordStaysInGradlesEnvironment) {
  BuildFixture f;
  f.dir.write(f.project / "keys/release.jks", "keystore");
  // The keystore path is relative to the project folder and the alias has spaces around it; the
  // record below shows the full path and the trimmed alias.
  f.write_kivo_json(R"({"android": {"signing": {"keystorePath": "keys/release.jks", "keyAlias": " upload "}}})");
  auto r = f.request("release-aab");
  r.signing_password = k_password;
  auto st = f.build(std::move(r));
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_EQ(f.dir.read(f.out / "game-release-aab.aab"), "package built by :app:bundleRelease\n");
  // The password appears only in the two variables, once for the key and once for the store, and
  // not among the arguments, which other processes could see in a process listing.
  EXPECT_EQ(f.recorded(), "args: --no-daemon :app:bundleRelease\ncwd: " + f.work.string() +
                              "\nKIVO_KEYSTORE_PATH=" + (f.project / "keys/release.jks").string() +
                              "\nKIVO_KEY_ALIAS=upload\nKIVO_KEY_PASSWORD=" + k_password +
                              "\nKIVO_STORE_PASSWORD=" + k_password + "\n--\n");
  // The record file does contain the password, but it lies beside the project and output folders
  // and is not part of either search.
  EXPECT_EQ(files_containing(f.project, k_password), std::vector<std::string>{});
  EXPECT_EQ(files_containing(f.out, k_password), std::vector<std::string>{});
  // Without any events the loop below would pass without checking anything.
  ASSERT_FALSE(f.all_event_texts.empty());
  for (const auto& text : f.all_event_texts) EXPECT_EQ(text.find(k_password), std::string::npos) << text;
}

// The missing password is reported only after the work folder has been synced, as the files below
// show, but before Gradle starts, as the empty record shows.
TEST(AndroidBuild, ReleaseWithoutPasswordFailsOnlyAfterTheSync) {
  BuildFixture f;
  f.dir.write(f.project / "keys/release.jks", "keystore");
  f.write_kivo_json(R"({"android": {"signing": {"keystorePath": "keys/release.jks", "keyAlias": "upload"}}})");
  auto st = f.build("release-apk");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Android signing password is required for release builds.");
  EXPECT_TRUE(fs::exists(f.work / "kivo.properties"));
  EXPECT_TRUE(fs::exists(f.main / "assets/index.json"));
  EXPECT_EQ(f.recorded(), "");
}

TEST(AndroidBuild, GradleFailureIsTheBuildsError) {
  BuildFixture f;
  // Declared after the fixture, so it takes effect over the fixture's own setting of the same
  // variable.
  ScopedEnv exit_code("FAKE_GRADLE_EXIT", "2");
  auto st = f.build("debug-apk");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Gradle build exited with code 2");
  EXPECT_FALSE(fs::exists(f.out / "game-debug-apk.apk"));
}

// Every entry below `root` with its type, permission bits and bytes, to show that nothing there changed.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a link itself and not its target, so replacing a file by a link to an equal
    // file would still change the line.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string line = e.path().lexically_relative(root).generic_string() + " " + std::to_string(st.st_mode);
    // Only regular files are opened: reading a pipe could block, and a link's target is not part
    // of the tree.
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(e.path(), std::ios::binary);
      line += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each case puts a link where the build reads, writes or runs something. The build has to name
// exactly that path in its error and leave the folder behind the link untouched.
TEST(AndroidBuild, LinksOutOfTheBuildFoldersAreRefusedAndNothingOutsideChanges) {
  struct Case {
    const char* name;
    // Puts a link into the project (after a first build when `built_first`); returns the refused path.
    std::function<fs::path(BuildFixture&, const fs::path& outside)> link;
    // Links inside the work folder need an earlier build, because that folder does not exist
    // before it.
    bool built_first;
  };
  const fs::path cache_rel = ".kivo/android-template/0.0.1";
  // The lambdas that use `cache_rel` capture by reference, which works because both it and the
  // table live until the end of the test.
  const Case cases[] = {
      {"gradlew of the template", [&](BuildFixture& f, const fs::path& outside) {
         const fs::path at = f.project / cache_rel / "gradlew";
         fs::remove(at);
         fs::create_symlink(outside / "gradlew", at);
         return at;
       }, false},
      {"gradlew of the work folder", [](BuildFixture& f, const fs::path& outside) {
         fs::remove(f.work / "gradlew");
         fs::create_symlink(outside / "gradlew", f.work / "gradlew");
         return f.work / "gradlew";
       }, true},
      {"app/src/main of the work folder", [](BuildFixture& f, const fs::path& outside) {
         fs::remove_all(f.main);
         fs::create_directory_symlink(outside, f.main);
         return f.main;
       }, true},
      {"the work folder itself", [](BuildFixture& f, const fs::path& outside) {
         fs::remove_all(f.work);
         fs::create_directory_symlink(outside, f.work);
         return f.work;
       }, true},
      {"res of the template", [&](BuildFixture& f, const fs::path& outside) {
         // Replaced only after a first build, when the template has already been copied. This
         // covers the later use of its `res` folder, from which icons are restored.
         const fs::path at = f.project / cache_rel / "app/src/main/res";
         fs::remove_all(at);
         fs::create_directory_symlink(outside / "res", at);
         return at;
       }, true},
      {"kivo.properties", [](BuildFixture& f, const fs::path& outside) {
         fs::remove(f.work / "kivo.properties");
         fs::create_symlink(outside / "kivo.properties", f.work / "kivo.properties");
         return f.work / "kivo.properties";
       }, true},
      {"the template cache", [&](BuildFixture& f, const fs::path& outside) {
         const fs::path at = f.project / ".kivo/android-template";
         fs::remove_all(at);
         fs::create_directory_symlink(outside, at);
         return at;
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so that no link or half-built folder carries over to the
    // next.
    BuildFixture f;
    if (c.built_first) {
      ASSERT_TRUE(f.build("debug-apk"));
    }
    // Drops the record of the first build, so that an empty record at the end speaks for the
    // second build alone.
    fs::remove(f.record);
    // A folder beside the project, shaped like what the build writes, with a script that leaves a mark when run.
    const fs::path outside = f.dir.path() / "outside";
    f.dir.write(outside / "assets/keep.txt", "keep me");
    f.dir.write(outside / "res/values/strings.xml", "<resources/>");
    f.dir.write(outside / "kivo.properties", "KIVO_APPLICATION_ID=outside\n");
    f.dir.write(outside / "gradlew", "#!/bin/sh\necho ran > \"" + (f.dir.path() / "outside-ran").string() + "\"\n");
    // No execute bits: a build that made the wrapper executable through the link would change the
    // mode and so the snapshot.
    fs::permissions(outside / "gradlew", static_cast<fs::perms>(0640));
    const auto before = snapshot(outside);
    const fs::path refused = c.link(f, outside);

    auto st = f.build("debug-apk");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full(), "Symbolic links are not followed in the Android build: " + refused.string());
    EXPECT_EQ(snapshot(outside), before);
    // The mark would show that the script behind the link ran, the record that the fake wrapper
    // did; neither may exist.
    EXPECT_FALSE(fs::exists(f.dir.path() / "outside-ran"));
    EXPECT_EQ(f.recorded(), "");
  }
}

// A background job can inherit the wrapper's output and keep it open after the wrapper has exited.
// A build that waited for the end of that output would hang for as long as the job lives.
TEST(AndroidBuild, GradleThatLeavesABackgroundJobStillEnds) {
  BuildFixture f;
  const fs::path pid_file = f.dir.path() / "orphan";
  ScopedEnv orphan("FAKE_GRADLE_ORPHAN", pid_file.c_str());
  auto st = f.build("debug-apk");
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_TRUE(has_line(f.last_logs, "info: BUILD FINISHED"));
  const int pid = std::stoi(f.dir.read(pid_file));
  // Polled, because a process does not vanish at the very moment it is signalled.
  EXPECT_TRUE(test::wait_for([&] { return test::process_gone(pid); }));  // the job went with the wrapper's group
}

// The exclusions are tied to their place: `build` and `.git` are dropped at the top and `build`
// directly under `app`, while `app/src/build` and `sub/.git` are ordinary content and stay.
TEST(AndroidProjectExport, CopiesWorkWithoutExclusions) {
  TempDir dir;
  const fs::path work = dir.path() / "work";
  for (const char* file : {".git/HEAD", ".gradle/cache", ".idea/ws.xml", "build/out", "app/build/x.apk",
                           "local.properties", "app/build.gradle", "app/src/build/keep.txt", "app/src/main/a.txt",
                           "gradlew", "sub/.git/kept", "build.gradle"}) {
    // Each file contains its own relative path, so reading a copy shows which source it came from.
    dir.write(work / file, file);
  }
  fs::create_directories(work / "empty");
  // Has to arrive as a link. Following it would copy the contents of /etc into the export.
  fs::create_symlink("/etc", work / "etc-link");
  const fs::path exported = dir.path() / "out/android-project";
  // Missing from the list below, because an export replaces the older one and does not merge into
  // it.
  dir.write(exported / "old.txt", "from an older export");
  auto st = copy_android_project_for_export(work, exported);
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_EQ(tree(exported),
            (std::vector<std::string>{"app/", "app/build.gradle", "app/src/", "app/src/build/",
                                      "app/src/build/keep.txt", "app/src/main/", "app/src/main/a.txt", "build.gradle",
                                      "empty/", "etc-link/", "gradlew", "sub/", "sub/.git/", "sub/.git/kept"}));
  EXPECT_TRUE(fs::is_symlink(exported / "etc-link"));
  EXPECT_EQ(dir.read(exported / "app/src/build/keep.txt"), "app/src/build/keep.txt");
}

TEST(AndroidProjectExport, FailedExportKeepsTheOlderOneAndEmptyWorkExportsNothing) {
  TempDir dir;
  const fs::path work = dir.path() / "work";
  dir.write(work / "gradlew", "x");
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0644), 0);  // not a file the copy can take
  const fs::path exported = dir.path() / "out/android-project";
  dir.write(exported / "old.txt", "from an older export");
  EXPECT_FALSE(copy_android_project_for_export(work, exported));
  // Listing the parent folder shows both that the older export is intact and that no partial copy
  // is left beside it.
  EXPECT_EQ(tree(dir.path() / "out"), (std::vector<std::string>{"android-project/", "android-project/old.txt"}));

  const fs::path empty = dir.path() / "empty-work";
  // `.gradle` is excluded, so this work folder has nothing to export. That counts as success, and
  // the older export is removed all the same.
  fs::create_directories(empty / ".gradle");
  ASSERT_TRUE(copy_android_project_for_export(empty, exported));
  EXPECT_FALSE(fs::exists(exported));
  EXPECT_EQ(tree(dir.path() / "out"), std::vector<std::string>{});
}

// An export replaces its target, so a target that is or contains the work folder would destroy the
// source, and one inside it would copy into itself. The cases include a path through a link and
// one with "..", which a comparison of the plain text would miss.
TEST(AndroidProjectExport, RefusesNestedFolders) {
  TempDir dir;
  const fs::path work = dir.path() / "work";
  dir.write(work / "gradlew", "x");
  fs::create_symlink(work, dir.path() / "work-link");
  for (const fs::path& target :
       {work / "out/android-project", work, dir.path() / "work-link/nested", dir.path(), work / ".." / "work" / "x"}) {
    SCOPED_TRACE(target);
    auto st = copy_android_project_for_export(work, target);
    ASSERT_FALSE(st);
    // The message shows the path as it was given, not its resolved form.
    EXPECT_EQ(st.error().full(), "Unsafe Android project output path: " + target.string());
  }
  // The refusal comes before anything is created, so not even the parent folders of a nested
  // target appear in the work folder.
  EXPECT_EQ(tree(work), std::vector<std::string>{"gradlew"});
  // A sibling whose name merely starts like the work folder is fine.
  EXPECT_TRUE(copy_android_project_for_export(work, dir.path() / "work2"));
}

TEST(AndroidBuild, ProjectExportRunsNoGradle) {
  BuildFixture f;
  auto st = f.build("android-project");
  ASSERT_TRUE(st) << st.error().full();
  const fs::path exported = f.out / "android-project";
  // The export is the last step logged; no "artifact created" line follows as it does for a
  // package.
  EXPECT_EQ(f.last_logs.back(), "info: Exporting Android Studio project: " + exported.string());
  EXPECT_EQ(f.recorded(), "");
  // The exported copy is made after the sync, so it holds the generated properties and the staged
  // assets.
  EXPECT_EQ(f.dir.read(exported / "kivo.properties"), f.dir.read(f.work / "kivo.properties"));
  EXPECT_TRUE(fs::exists(exported / "app/src/main/assets/index.json"));

  auto inside = f.request("android-project");
  // Here the output folder is given rather than the target; the build appends `android-project` to
  // it, and the check applies to the resulting path.
  inside.output_dir = f.work / "exports";
  st = f.build(std::move(inside));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Unsafe Android project output path: " + (f.work / "exports/android-project").string());
}

}  // namespace
}  // namespace kivo
