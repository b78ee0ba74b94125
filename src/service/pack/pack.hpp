#pragma once

// Packaging a project: one pack request, run as one task.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"
#include "service/video_decoder/video_decoder.hpp"

namespace kivo {

struct PackOptions {
  std::optional<std::string> target;            // platform identifier; unused in framework mode
  std::optional<std::string> output;            // joined to the project directory
  std::optional<std::string> android_format;    // needed for "android-aarch64"
  std::optional<std::string> signing_password;  // kept in memory, handed to the Android build
  bool framework = false;
  bool compress = false;
  bool video_decoder = false;
};

// Pack `project` as `options` asks, as the task of `ctx` (one Started event
// first, one Finished event last), and return the output directory. Fails with
// the first refused check, the build's or a packaging step's error; the task
// ends cancelled whenever cancellation was requested by the time it fails.
boost::asio::awaitable<Result<std::filesystem::path>> pack_project(
    PackOptions options, std::filesystem::path project, TaskContext ctx,
    VideoDecoderSource video_source = VideoDecoderSource::built_in());

// The release stamp of `now` in UTC: "%Y%m%d%H%M%S" and three digits of milliseconds.
std::string pack_release_stamp(std::chrono::system_clock::time_point now);

}  // namespace kivo
