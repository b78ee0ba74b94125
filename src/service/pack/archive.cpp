#include "service/pack/archive.hpp"

#include <system_error>

#include "service/util/fs.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace {

// One path component as a part of an entry name: lossy UTF-8, "\" turned into "/".
std::string name_component(const fs::path& component) {
  std::string text = utf8_lossy(component.native());
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

Error walk_error(const fs::path& dir, std::error_code ec) {
  return Error::from_code(ec).context("Failed to read directory " + dir.string());
}

// Depth first, each directory's entry before its contents; false after a walk error.
bool walk(const fs::path& dir, const std::string& prefix, std::vector<ZipItem>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.push_back(ZipItem::failure(walk_error(dir, ec)));
    return false;
  }
  for (fs::directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::string name = prefix + name_component(entry.path().filename());
    // The walk's own type: a link is never a directory here, so it is not descended into.
    auto type = entry.symlink_status(ec);
    if (ec) {
      out.push_back(ZipItem::failure(walk_error(dir, ec)));
      return false;
    }
    if (fs::is_directory(type)) {
      out.push_back(ZipItem::directory(name + "/"));
      if (!walk(entry.path(), name + "/", out)) return false;
    } else {
      out.push_back(ZipItem::file(name, entry.path()));
    }
    it.increment(ec);
    if (ec) {
      out.push_back(ZipItem::failure(walk_error(dir, ec)));
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<ZipItem> pack_archive_items(const fs::path& source_dir) {
  std::vector<ZipItem> items;
  walk(source_dir, "", items);
  return items;
}

std::string format_archive_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const std::uint64_t unit = bytes < 1048576 ? 1024 : 1048576;
  // Tenths of the unit, rounded to the nearest and an exact half to the even digit.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
  std::uint64_t tenths = static_cast<std::uint64_t>(scaled / unit);
  const std::uint64_t rest = static_cast<std::uint64_t>(scaled % unit);
  if (2 * rest > unit || (2 * rest == unit && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + (unit == 1024 ? " KB" : " MB");
}

Status create_pack_archive_task(fs::path output_dir, std::string archive_name, fs::path source_dir,
                                TaskContext ctx) {
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fail(ec);
  const fs::path archive_path = output_dir / archive_name;
  ctx.log(LogLevel::info, "Creating zip archive: " + archive_path.string());

  // Written under a temporary name, so that a failed or cancelled pack never
  // leaves a partial archive that looks like a finished one.
  ScopedRemove partial(output_dir / ("." + archive_name + "." + new_uuid() + ".part"));
  ZipWriteOptions options;
  options.before_item = [&ctx]() -> Status {
    if (ctx.is_cancelled()) return fail("Operation cancelled.");
    return {};
  };
  auto written = write_zip_archive(partial.path(), pack_archive_items(source_dir), options);
  if (!written) return written;
  fs::rename(partial.path(), archive_path, ec);
  if (ec) return fail(ec);
  partial.release();

  auto size = fs::file_size(archive_path, ec);
  if (ec) return fail(ec);
  ctx.log(LogLevel::success, "Archive created: " + archive_path.string() + " (" + format_archive_size(size) + ")");
  return {};
}

}  // namespace kivo
