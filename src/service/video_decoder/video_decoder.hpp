#pragma once

// The video playback plug-in: one native library per platform, published as a
// zip per platform in one fixed release, and kept extracted per project and
// target in <project>/.kivo/video-decoder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

inline constexpr std::string_view k_video_decoder_version = "v0.4.0";
// Where the release's archives are published; an archive's address is this, "/" and its name.
inline constexpr std::string_view k_video_decoder_release_base =
    "https://github.com/kivo-engine/video-decoder/releases/download/v0.4.0";

// One row of the plug-in table.
struct VideoDecoderAsset {
  std::string_view archive;  // file name of the platform's archive in the release
  std::string_view library;  // the library inside it, cached under the same name
  std::string_view sha256;   // expected digest of the archive, lower-case hex
};

// The row of `platform` (matched exactly); none for "web-universal" and any other text.
std::optional<VideoDecoderAsset> video_decoder_asset_for_platform(std::string_view platform);

// Where the archives come from and the digests they must have, by platform id.
struct VideoDecoderSource {
  std::string release_base;
  std::map<std::string, std::string, std::less<>> sha256;

  // The built-in release location and the table's digests.
  static VideoDecoderSource built_in();
};

// <project>/.kivo/video-decoder/v0.4.0/<target>, holding only the library.
std::filesystem::path video_decoder_cache_dir(const std::filesystem::path& project, std::string_view target);

// The path of the cached library of `target`: returned at once when it is
// cached, else downloaded (verified against `source`'s digest), extracted and
// cached, logging "Downloading video decoder {} for {}..." and "Video decoder
// cached: {}" on `ctx`. Fails with "Video decoder is not available for target:
// {}" without a table row, with the download's error, or "Operation cancelled.".
boost::asio::awaitable<Result<std::filesystem::path>> ensure_video_decoder_library(
    std::filesystem::path project, std::string target, TaskContext ctx,
    VideoDecoderSource source = VideoDecoderSource::built_in());

// Take `library_name` (a top-level entry) out of the zip `archive` into
// `staging_dir`, which must exist, with its CRC-32 checked, then make that
// directory the new `cache_dir` whole, so that `library_path` appears complete
// or not at all. Blocking. "Video decoder archive does not contain {}." without
// the entry; the archive's or file system's error otherwise.
Status extract_video_decoder_library(std::string_view archive, std::string_view library_name,
                                     const std::filesystem::path& staging_dir,
                                     const std::filesystem::path& cache_dir,
                                     const std::filesystem::path& library_path);

// Recreate `staging_dir` empty, extract into it, and remove whatever is left of it.
Status extract_video_decoder_task(std::string archive, std::string library_name, std::filesystem::path staging_dir,
                                  std::filesystem::path cache_dir, std::filesystem::path library_path);

}  // namespace kivo
