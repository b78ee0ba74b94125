#pragma once

// Pack staging: fill the staging directory with what the package holds
// (framework or game mode) and turn it into the result in the output directory.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"
#include "service/video_decoder/video_decoder.hpp"

namespace kivo {

// The pack plan as the pipeline hands it to staging.
struct PackStaging {
  std::filesystem::path project_dir;
  std::filesystem::path staging_dir;  // existing and empty
  std::optional<std::string> target;
  std::optional<std::string> android_format;
  bool video_decoder = false;
  std::optional<std::string> signing_password;
  std::optional<std::filesystem::path> engine_platform_dir;  // game mode only
  bool framework = false;
  bool android = false;
  bool web = false;
  bool compress = false;
  std::filesystem::path output_dir;
  std::string archive_name;
  VideoDecoderSource video_source = VideoDecoderSource::built_in();
};

// Stage the package and write it: <output>/<archive name>, <output>/game, or
// the Android build's artifact. Logs each step on `ctx`.
boost::asio::awaitable<Status> assemble_pack_contents(PackStaging plan, TaskContext ctx);

}  // namespace kivo
