#include "service/pack/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "service/util/fs.hpp"
#include "service/util/text.hpp"
#include "service/util/unique_fd.hpp"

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

// Entry names must stay what the tree was: relative, inside the package, and
// one file per name. The mapping of names ("\\" to "/", invalid bytes to
// U+FFFD) can break each of these, so every name is checked after it.
class NameCheck {
 public:
  explicit NameCheck(const StagedOrigin& origin) : m_origin(origin) {}

  // `name` without the "/" of a directory entry.
  std::optional<Error> add(const std::string& name, bool directory, const fs::path& source) {
    std::string_view rest = name;
    for (;;) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (part == "..")
        return refuse(source, name, "holds a \"..\" component, which would lead outside the package");
      if (part.empty() || part == ".")
        return refuse(source, name, "holds an empty or \".\" component");
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    const bool taken = m_files.contains(name) || m_entered_dirs.contains(name) ||
                       (!directory && m_parents.contains(name));
    if (taken) return refuse(source, name, "is already taken by another file of the package");
    // Every folder above the name: a file there would hide this one on extraction.
    for (auto slash = name.rfind('/'); slash != std::string::npos; slash = name.rfind('/', slash - 1)) {
      std::string parent = name.substr(0, slash);
      if (m_files.contains(parent)) return refuse(source, name, "lies below \"" + parent + "\", which is a file of the package");
      if (!m_parents.insert(std::move(parent)).second || slash == 0) break;
    }
    (directory ? m_entered_dirs : m_files).insert(name);
    return std::nullopt;
  }

  // The file behind a staged path, as errors name it.
  fs::path shown(const fs::path& staged) const { return m_origin ? m_origin(staged) : staged; }

 private:
  Error refuse(const fs::path& source, const std::string& name, const std::string& why) const {
    return Error("Cannot pack " + shown(source).string() + ": its name in the archive, \"" + name + "\", " + why +
                 ".");
  }

  const StagedOrigin& m_origin;
  std::unordered_set<std::string> m_files, m_entered_dirs, m_parents;
};

Error walk_error(const fs::path& dir, int err) { return walk_error(dir, std::error_code(err, std::generic_category())); }

// Depth first, each directory's entry before its contents; false after a walk
// error. The listing's own types decide: a link is never a directory here, so
// it is not descended into (and the writer refuses it).
bool walk(const fs::path& dir, const std::string& prefix, std::vector<ZipItem>& out, NameCheck& names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    const int err = errno;
    out.push_back(ZipItem::failure(walk_error(names.shown(dir), err)));
    return false;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno == 0) return true;
      const int err = errno;
      out.push_back(ZipItem::failure(walk_error(names.shown(dir), err)));
      return false;
    }
    std::string_view file = e->d_name;
    if (file == "." || file == "..") continue;
    bool directory = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        out.push_back(ZipItem::failure(walk_error(names.shown(dir / file), err)));
        return false;
      }
      directory = S_ISDIR(st.st_mode);
    }
    fs::path path = dir / file;
    std::string name = prefix + name_component(fs::path(file));
    if (auto refused = names.add(name, directory, path)) {
      out.push_back(ZipItem::failure(std::move(*refused)));
      return false;
    }
    if (directory) {
      out.push_back(ZipItem::directory(name + "/"));
      if (!walk(path, name + "/", out, names)) return false;
    } else {
      out.push_back(ZipItem::file(std::move(name), std::move(path)));
    }
  }
}

bool is_part_of(std::string_view file, std::string_view archive_name) {
  return file.size() > archive_name.size() + 7 && file.starts_with('.') &&
         file.substr(1, archive_name.size()) == archive_name && file[archive_name.size() + 1] == '.' &&
         file.ends_with(".part");
}

}  // namespace

std::vector<ZipItem> pack_archive_items(const fs::path& source_dir, const StagedOrigin& origin) {
  std::vector<ZipItem> items;
  NameCheck names(origin);
  walk(source_dir, "", items, names);
  return items;
}

void remove_stale_archive_parts(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!is_part_of(file, "game.zip") && !is_part_of(file, "framework.zip")) continue;
    // The writer holds a lock on its part file: one that can be locked has no
    // live writer, and one that cannot is left alone.
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && lock_exclusive(fd.get(), LockWait::no_wait) == 0)
      ::unlink(it->path().c_str());
  }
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
                                TaskContext ctx, StagedOrigin origin, SourceFiles source_files) {
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fail(Error::from_code(ec).context("Failed to create " + output_dir.string()));
  const fs::path archive_path = output_dir / archive_name;
  ctx.log(LogLevel::info, "Creating zip archive: " + archive_path.string());

  // Written under a temporary name, so that a failed or cancelled pack never
  // leaves a partial archive that looks like a finished one.
  remove_stale_archive_parts(output_dir);
  ScopedRemove partial(output_dir / ("." + archive_name + "." + new_uuid() + ".part"));
  // Held while the archive is written, so that the next pack's clean-up of
  // part files that killed packs left can tell this one is still in use.
  UniqueFd part_lock(::open(partial.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!part_lock) return fail(Error::from_errno().context("Failed to create " + partial.path().string()));
  (void)lock_exclusive(part_lock.get());
  ZipWriteOptions options;
  options.before_item = [&ctx]() -> Status {
    if (ctx.is_cancelled()) return fail("Operation cancelled.");
    return {};
  };
  options.cancelled = [&ctx] { return ctx.is_cancelled(); };
  if (origin) options.shown_source = [&origin](const std::string& source) { return origin(source).string(); };
  if (source_files == SourceFiles::removed_when_read)
    options.after_read = [](const ZipItem& item) { (void)::unlink(item.source.c_str()); };
  auto written = write_zip_archive(partial.path(), pack_archive_items(source_dir, origin), options);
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
