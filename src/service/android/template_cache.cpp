#include "service/android/template_cache.hpp"

#include <system_error>
#include <utility>

#include "service/android/template_zip.hpp"
#include "service/android/work_tree.hpp"
#include "service/http.hpp"
#include "service/util/fs.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/runtime.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

std::string top_folder_name() { return "kivo-android-" + std::string(k_android_template_version); }

}  // namespace

fs::path android_template_cache_dir(const fs::path& project_dir) {
  return project_dir / ".kivo" / "android-template" / std::string(k_android_template_version);
}

Status extract_android_template_task(fs::path staging, std::string bytes, fs::path cache) {
  if (auto st = recreate_empty_dir(staging); !st) return st;
  ScopedRemove remove_staging(staging);

  if (auto st = extract_android_template_zip(bytes, staging); !st) return st;
  const fs::path top = staging / top_folder_name();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(top, ec))) {
    return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // Staging lies beside the cache, so the finished tree moves in whole: the cache
  // either does not exist or is complete, and a failed fill is retried next time.
  return replace_by_rename(top, cache);
}

asio::awaitable<Result<fs::path>> ensure_android_template(fs::path project_dir, TaskContext ctx,
                                                          AndroidTemplateSource source) {
  fs::path cache = android_template_cache_dir(project_dir);
  // The cache and the staging beside it are the build's own: no link leads them elsewhere.
  if (auto st = refuse_links_on_path(cache.parent_path(), cache); !st) co_return fail(std::move(st.error()));
  std::error_code ec;
  if (fs::exists(fs::symlink_status(cache, ec))) co_return cache;

  ctx.log(LogLevel::info, "Downloading Android template " + std::string(k_android_template_version) + "...");
  // What downloads killed midway left; a live one holds its folder.
  HeldTempDir::remove_abandoned("kivo-android-template-{}");
  auto download_dir = HeldTempDir::create("kivo-android-template-{}");
  if (!download_dir) co_return fail(std::move(download_dir.error()));
  const fs::path archive = download_dir->path() / "template.zip";
  auto downloaded = co_await download_url_to_file_verified(source.url, archive, source.sha256, ctx.clone());
  if (!downloaded) co_return fail(std::move(downloaded.error()));
  auto bytes = read_file(archive);
  if (!bytes) co_return fail(std::move(bytes.error()));
  remove_quietly(archive);
  if (ctx.is_cancelled()) co_return fail("Operation cancelled.");

  fs::path staging = cache.parent_path() / (".tmp-" + std::string(k_android_template_version));
  auto job = [staging, bytes = std::move(*bytes), cache]() mutable {
    return extract_android_template_task(staging, std::move(bytes), cache);
  };
  auto extracted = co_await run_blocking(std::move(job));
  if (!extracted) co_return fail(std::move(extracted.error()));
  ctx.log(LogLevel::success, "Android template cached.");
  co_return cache;
}

}  // namespace kivo
