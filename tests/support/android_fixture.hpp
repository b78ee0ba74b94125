#pragma once

// A stand-in for the Android template and Gradle, which cannot run here: a small
// Gradle project tree whose gradlew is a shell script. The script records its
// arguments, working folder and the four signing variables, prints to both streams
// (one line in Latin-1), writes the package its task names and exits; environment
// variables steer it:
//   FAKE_GRADLE_RECORD  file the record is appended to
//   FAKE_GRADLE_EXIT    exit code (default 0); "signal" makes it kill itself
//   FAKE_GRADLE_NO_ARTIFACT=1  write no package
//   FAKE_GRADLE_HANG    file to write "<own pid> <child pid>" to, then wait on a sleeping child
//   FAKE_GRADLE_ORPHAN  file to write the pid of a sleeping child to, which the script leaves running

#include <filesystem>
#include <string>

namespace kivo::test {

namespace fs = std::filesystem;

// The fake wrapper's script text.
std::string fake_gradlew_script();

// Write the template tree at `dir`: gradlew (not executable, as unpacked), Gradle
// files, app/src/main/res with launcher icons (.webp) and values.
void write_android_template_tree(const fs::path& dir);

// Fill `project_dir`'s Android template cache with the tree; return the cache folder.
fs::path prefill_android_template(const fs::path& project_dir);

}  // namespace kivo::test
