#include "service/video_decoder/video_decoder.hpp"

#include <array>
#include <system_error>

#include "service/http.hpp"
#include "service/util/archive.hpp"
#include "service/util/fs.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string_view platform;
  VideoDecoderAsset asset;
};

// The published digests of the release's archives are not known to this build:
// until they are filled in, every download fails its check rather than
// installing an unverified library.
constexpr std::string_view k_unknown_digest = "0000000000000000000000000000000000000000000000000000000000000000";

constexpr std::array<Row, 6> k_table{{
    {"macos-aarch64", {"macos-aarch64.zip", "libkivo_video.dylib", k_unknown_digest}},
    {"macos-amd64", {"macos-x86_64.zip", "libkivo_video.dylib", k_unknown_digest}},
    {"linux-amd64", {"linux-x86_64.zip", "libkivo_video.so", k_unknown_digest}},
    {"linux-aarch64", {"linux-aarch64.zip", "libkivo_video.so", k_unknown_digest}},
    {"windows-amd64", {"windows-x86_64.zip", "kivo_video.dll", k_unknown_digest}},
    {"android-aarch64", {"android-aarch64.zip", "libkivo_video.so", k_unknown_digest}},
}};

}  // namespace

std::optional<VideoDecoderAsset> video_decoder_asset_for_platform(std::string_view platform) {
  for (const auto& row : k_table)
    if (row.platform == platform) return row.asset;
  return std::nullopt;
}

VideoDecoderSource VideoDecoderSource::built_in() {
  VideoDecoderSource source;
  source.release_base = std::string(k_video_decoder_release_base);
  for (const auto& row : k_table) source.sha256.emplace(std::string(row.platform), std::string(row.asset.sha256));
  return source;
}

fs::path video_decoder_cache_dir(const fs::path& project, std::string_view target) {
  return project / ".kivo" / "video-decoder" / std::string(k_video_decoder_version) / std::string(target);
}

Status extract_video_decoder_library(std::string_view archive, std::string_view library_name,
                                     const fs::path& staging_dir, const fs::path& cache_dir,
                                     const fs::path& library_path) {
  (void)library_path;  // cache_dir/library_name: it appears with the rename below
  auto data = read_zip_entry_from_memory(archive, library_name);
  if (!data) return fail(std::move(data.error()));
  if (!*data) return fail("Video decoder archive does not contain " + std::string(library_name) + ".");
  // A new file, readable and writable as the umask allows: the archive's own mode bits are not applied.
  auto st = write_file_atomic(staging_dir / std::string(library_name), **data);
  if (!st) return st;
  // The filled staging directory becomes the cache directory in one rename, so
  // an interrupted extraction never leaves a truncated library that counts as cached.
  std::error_code ec;
  fs::create_directories(cache_dir.parent_path(), ec);
  if (ec) return fail(ec);
  return replace_by_rename(staging_dir, cache_dir);
}

Status extract_video_decoder_task(std::string archive, std::string library_name, fs::path staging_dir,
                                  fs::path cache_dir, fs::path library_path) {
  if (auto st = recreate_empty_dir(staging_dir); !st) return st;
  auto st = extract_video_decoder_library(archive, library_name, staging_dir, cache_dir, library_path);
  remove_quietly(staging_dir);
  return st;
}

boost::asio::awaitable<Result<fs::path>> ensure_video_decoder_library(fs::path project, std::string target,
                                                                      TaskContext ctx, VideoDecoderSource source) {
  auto asset = video_decoder_asset_for_platform(target);
  if (!asset) co_return fail("Video decoder is not available for target: " + target);
  const fs::path cache_dir = video_decoder_cache_dir(project, target);
  const fs::path library_path = cache_dir / std::string(asset->library);
  std::error_code ec;
  if (fs::is_regular_file(library_path, ec)) co_return library_path;

  ctx.log(LogLevel::info,
          "Downloading video decoder " + std::string(k_video_decoder_version) + " for " + target + "...");
  std::string url = source.release_base + "/" + std::string(asset->archive);
  auto digest_it = source.sha256.find(target);
  std::string digest = digest_it == source.sha256.end() ? std::string() : digest_it->second;
  // What downloads killed midway left; a live one holds its folder.
  HeldTempDir::remove_abandoned("kivo-video-decoder-{}");
  auto download_dir = HeldTempDir::create("kivo-video-decoder-{}");
  if (!download_dir) co_return fail(std::move(download_dir.error()));
  fs::path download = download_dir->path() / "video-decoder.zip";
  TaskContext download_ctx = ctx.clone();
  auto downloaded = co_await download_url_to_file_verified(std::move(url), download, std::move(digest),
                                                           std::move(download_ctx));
  if (!downloaded) {
    // A digest mismatch or a failed transfer names what was being fetched; a
    // cancellation is the user's own and stays as it is.
    if (ctx.is_cancelled()) co_return fail(std::move(downloaded.error()));
    co_return fail(std::move(downloaded.error())
                       .context("Failed to download video decoder " + std::string(k_video_decoder_version) +
                                " for " + target));
  }
  auto bytes = read_file(download);
  remove_quietly(download);
  if (!bytes) co_return fail(std::move(bytes.error()));
  if (ctx.is_cancelled()) co_return fail("Operation cancelled.");

  fs::path staging_dir = project / ".kivo" / "video-decoder" /
                         (".tmp-" + std::string(k_video_decoder_version) + "-" + target);
  auto job = [archive = std::move(*bytes), library = std::string(asset->library), staging_dir, cache_dir,
              library_path]() mutable {
    return extract_video_decoder_task(std::move(archive), std::move(library), staging_dir, cache_dir, library_path);
  };
  auto extracted = co_await run_blocking(std::move(job));
  if (!extracted) co_return fail(std::move(extracted.error()));
  ctx.log(LogLevel::success, "Video decoder cached: " + library_path.string());
  co_return library_path;
}

}  // namespace kivo
