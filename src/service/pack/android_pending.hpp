#pragma once

// What pack staging hands to the Android build, and the build's entry. The
// Android build is not part of this build yet: it fails with a clear message.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

struct AndroidBuildRequest {
  std::filesystem::path project_dir;
  std::filesystem::path engine_platform_dir;
  std::filesystem::path staged_dir;  // assets/, index.json and the bundle
  std::filesystem::path output_dir;
  std::string format;  // empty when none was given
  std::optional<std::filesystem::path> video_decoder_library;
  std::optional<std::string> signing_password;
  TaskContext ctx;
};

// Build the Android package of `request` into its output directory.
boost::asio::awaitable<Status> build_android_package(AndroidBuildRequest request);

}  // namespace kivo
