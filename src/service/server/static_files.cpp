#include "service/server/static_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>
#include <system_error>
#include <utility>

#include "service/engine/download.hpp"
#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_index_file = "index.html";

constexpr std::array<std::pair<std::string_view, std::string_view>, 25> k_content_types{{
    {".html", "text/html; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".mjs", "application/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
    {".opus", "audio/opus"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
}};

// The components of `decoded` as a path relative to a root; none when ".."
// would climb above it.
std::optional<fs::path> relative_components(std::string_view decoded) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    auto slash = decoded.find('/', start);
    std::size_t end = slash == std::string_view::npos ? decoded.size() : slash;
    std::string_view part = decoded.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  fs::path out;
  for (auto part : parts) out /= fs::path(std::string(part));
  return out;
}

// Open `path` for reading without following it into a FIFO or device that
// would block or answer forever; the descriptor and its status when it is a
// regular file or a folder.
std::optional<OpenStaticFile> open_candidate(int dir_fd, const char* path, const fs::path& shown) {
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd) {
    // A file that is there but cannot be opened is still found; its reply is the read error.
    if (errno == ENOENT || errno == ENOTDIR || ::fstatat(dir_fd, path, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
      return std::nullopt;
    }
    return OpenStaticFile(-1, st, shown);
  }
  if (::fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return std::nullopt;
  // The flag stays: reads of regular files never wait anyway.
  return OpenStaticFile(fd.release(), st, shown);
}

std::optional<OpenStaticFile> file_under(const fs::path& root, const fs::path& relative) {
  fs::path candidate = relative.empty() ? root : root / relative;
  auto opened = open_candidate(AT_FDCWD, candidate.c_str(), candidate);
  if (!opened) return std::nullopt;
  if (S_ISREG(opened->st.st_mode)) return opened;
  // A folder: its index file, looked up inside the folder that was opened.
  return open_candidate(opened->fd.get(), k_index_file.data(), candidate / k_index_file);
}

}  // namespace

OpenStaticFile::OpenStaticFile(int fd_, struct stat st_, fs::path path_) : fd(fd_), st(st_), path(std::move(path_)) {}

std::optional<OpenStaticFile> open_static_file(std::string_view target, const fs::path& engine_root,
                                               const fs::path& project_root) {
  target = target.substr(0, target.find('?'));
  target = target.substr(0, target.find('#'));
  std::string decoded = percent_decode(target);
  // A NUL would end the name the system sees while the rest of it still
  // picked the content type: such a target names no file.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  if (!is_valid_utf8(decoded)) return std::nullopt;
  auto relative = relative_components(decoded);
  if (!relative) return std::nullopt;
  if (auto found = file_under(engine_root, *relative)) return found;
  return file_under(project_root, *relative);
}

std::optional<fs::path> resolve_static_file_path(std::string_view target, const fs::path& engine_root,
                                                 const fs::path& project_root) {
  auto found = open_static_file(target, engine_root, project_root);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

Result<fs::path> find_web_engine_dir(const fs::path& project_root, std::string_view version) {
  auto dir = engine_platform_dir(project_root, version, k_web_platform);
  if (!dir) return fail(std::move(dir.error()));
  // A download killed between its record and its swap left the recorded tree beside its folder.
  settle_engine_version_dir(dir->parent_path());
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) {
    return fail("Web engine assets not found. Run \"kivo-devtool download\" to download web-universal platform.");
  }
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail(ec);
  if (it == fs::directory_iterator()) {
    return fail("Web engine directory is empty. Run \"kivo-devtool download\" to re-download.");
  }
  return *dir;
}

std::optional<std::string> file_extension_text(const std::optional<fs::path>& extension) {
  if (!extension) return std::nullopt;
  std::string text = extension->native();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> file_extension_key(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  return "." + ascii_lower(*extension);
}

std::string_view content_type_for_extension(std::string_view key) {
  for (const auto& [k, type] : k_content_types) {
    if (k == key) return type;
  }
  return "application/octet-stream";
}

std::string extension_key_of(const fs::path& path) {
  // The part after the last dot of the name; a name that only starts with a
  // dot has none (std::filesystem agrees: ".env" has no extension).
  std::optional<fs::path> ext;
  fs::path e = path.filename().extension();
  if (!e.empty()) ext = fs::path(e.native().substr(1));
  return file_extension_key(file_extension_text(ext)).value_or("");
}

}  // namespace kivo
