/*
 * Writes a miniature Android project to disk for tests that would otherwise need Gradle. Every
 * file goes through put(), the wrapper script comes from fake_gradlew_script(), and
 * prefill_android_template() places the finished tree inside a project's cache folder.
 */
#include "support/android_fixture.hpp"

#include <fstream>
#include <stdexcept>

namespace kivo::test {
namespace {

// Creates missing parent folders and replaces an existing file. The single check after the write
// also covers a failed open, since a stream that did not open stays in a failed state.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string fake_gradlew_script() {
  // The SH delimiter is needed because the script itself contains a parenthesis followed by a
  // quote, which would end a plain raw string. Escapes such as \351 reach the shell untouched and
  // are expanded by its printf. The task is the second argument: :app:assembleDebug writes
  // app/build/outputs/apk/debug/app-debug.apk below the working folder, and an unknown task exits
  // with 9. The hang file is written under a .tmp name and then renamed, so a reader never sees it
  // half written.
  return R"SH(#!/bin/sh
if [ -n "$FAKE_GRADLE_RECORD" ]; then
  {
    echo "args: $*"
    echo "cwd: $(pwd)"
    env | grep -E '^KIVO_(KEYSTORE_PATH|STORE_PASSWORD|KEY_ALIAS|KEY_PASSWORD)=' | sort
    echo "--"
  } >> "$FAKE_GRADLE_RECORD"
fi
echo "Starting a Gradle build"
printf 'caf\351 in Latin-1\n'
printf 'warning: deprecated API\r\n' >&2
echo "second warning" >&2
if [ -n "$FAKE_GRADLE_HANG" ]; then
  sleep 60 &
  echo "$$ $!" > "$FAKE_GRADLE_HANG.tmp"
  mv "$FAKE_GRADLE_HANG.tmp" "$FAKE_GRADLE_HANG"
  wait
fi
if [ -n "$FAKE_GRADLE_ORPHAN" ]; then
  # A background job that outlives the wrapper and holds both output pipes.
  sleep 120 &
  echo "$!" > "$FAKE_GRADLE_ORPHAN"
fi
case "$2" in
  :app:assembleDebug) out=app/build/outputs/apk/debug/app-debug.apk ;;
  :app:assembleRelease) out=app/build/outputs/apk/release/app-release.apk ;;
  :app:bundleRelease) out=app/build/outputs/bundle/release/app-release.aab ;;
  *) echo "unknown task $2" >&2; exit 9 ;;
esac
if [ "$FAKE_GRADLE_NO_ARTIFACT" != "1" ]; then
  mkdir -p "$(dirname "$out")"
  printf 'package built by %s\n' "$2" > "$out"
fi
echo "BUILD FINISHED"
if [ "$FAKE_GRADLE_EXIT" = "signal" ]; then kill -9 $$; fi
exit "${FAKE_GRADLE_EXIT:-0}"
)SH";
}

void write_android_template_tree(const fs::path& dir) {
  put(dir / "gradlew", fake_gradlew_script());
  // Replaces the whole mode with 0644, whatever the umask was.
  fs::permissions(dir / "gradlew",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  put(dir / "settings.gradle", "include ':app'\n");
  put(dir / "build.gradle", "// top-level build file\n");
  put(dir / "gradle" / "wrapper" / "gradle-wrapper.properties", "distributionUrl=gradle.zip\n");
  put(dir / "app" / "build.gradle", "// reads ../kivo.properties\n");
  put(dir / "app" / "src" / "main" / "AndroidManifest.xml", "<manifest />\n");
  const fs::path res = dir / "app" / "src" / "main" / "res";
  // Five densities with two icons each give ten files, for example mipmap-mdpi/ic_launcher.webp.
  for (const char* density : {"mdpi", "hdpi", "xhdpi", "xxhdpi", "xxxhdpi"}) {
    put(res / (std::string("mipmap-") + density) / "ic_launcher.webp", "template icon\n");
    put(res / (std::string("mipmap-") + density) / "ic_launcher_round.webp", "template round icon\n");
  }
  put(res / "values" / "strings.xml", "<resources><string name=\"app_name\">Template</string></resources>\n");
  put(res / "values" / "colors.xml", "<resources />\n");
}

fs::path prefill_android_template(const fs::path& project_dir) {
  const fs::path cache = project_dir / ".kivo" / "android-template" / "0.0.1";
  write_android_template_tree(cache);
  return cache;
}

}  // namespace kivo::test
