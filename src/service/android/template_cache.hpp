#pragma once

// The project's cached copy of the Android Gradle project template: downloaded
// once with its digest checked, unpacked beside its place and renamed in.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

inline constexpr std::string_view k_android_template_version = "0.0.1";
inline constexpr std::string_view k_android_template_url =
    "https://github.com/kivo-engine/kivo-android/archive/refs/tags/v0.0.1.zip";
// The published archive's digest is not known to this build (its address cannot be reached
// from where it was made): a placeholder that no download matches, so only a cache filled by
// hand is used until the real digest is put here.
inline constexpr std::string_view k_android_template_sha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Where the template archive comes from; tests point it at a loopback server.
struct AndroidTemplateSource {
  std::string url{k_android_template_url};
  std::string sha256{k_android_template_sha256};
};

// `project_dir`/.kivo/android-template/0.0.1, the cache folder.
std::filesystem::path android_template_cache_dir(const std::filesystem::path& project_dir);

// Return the cache folder, filling it first when nothing is there: download (with
// progress on `ctx`), digest check, extraction; a failure leaves no cache behind.
// No default `source`: it would be a braced temporary in the caller's co_await
// (docs/architecture.md, "Temporaries in a co_await").
boost::asio::awaitable<Result<std::filesystem::path>> ensure_android_template(std::filesystem::path project_dir,
                                                                              TaskContext ctx,
                                                                              AndroidTemplateSource source);

// The blocking step: unpack `bytes` in a fresh `staging` folder and move its top
// folder kivo-android-0.0.1 to `cache`; `staging` is removed in every case.
Status extract_android_template_task(std::filesystem::path staging, std::string bytes, std::filesystem::path cache);

}  // namespace kivo
