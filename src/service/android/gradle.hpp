#pragma once

// Running the Android project's Gradle wrapper for one package format, with its
// output forwarded to the task's log and a kill on cancellation.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "service/android/config.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// The Gradle task and the package path (relative to the work folder) of `format`;
// absent for anything but "debug-apk", "release-apk" and "release-aab".
struct GradleFormat {
  std::string_view task;
  std::string_view package_path;
};
std::optional<GradleFormat> gradle_format(std::string_view format);

// Run `work_dir`/gradlew --no-daemon <task> in `work_dir` (the signing variables set
// only when `signing` is given) and return the package it built. Fails on
// cancellation ("Gradle build cancelled."), a non-zero exit or a missing package.
boost::asio::awaitable<Result<std::filesystem::path>> run_gradle_build(std::filesystem::path work_dir,
                                                                       std::string format,
                                                                       std::optional<ReleaseSigning> signing,
                                                                       TaskContext ctx);

}  // namespace kivo
