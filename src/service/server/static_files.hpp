#pragma once

// The file side of the static web server: a request target turned into a file
// under the engine root or the project root, content types by extension, and
// the web engine directory that is served first.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/util/error.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

// The regular file `target` names under `engine_root`, else under `project_root`
// (a folder gives its index.html); none when it names none or climbs above a root.
std::optional<std::filesystem::path> resolve_static_file_path(std::string_view target,
                                                              const std::filesystem::path& engine_root,
                                                              const std::filesystem::path& project_root);

// A file that a request target names, opened: the descriptor (owned by the
// holder), what fstat said of it, and its path.
struct OpenStaticFile {
  OpenStaticFile() = default;
  OpenStaticFile(int fd_, struct stat st_, std::filesystem::path path_);
  // Give up ownership of the descriptor.
  int release() { return fd.release(); }

  UniqueFd fd;
  struct stat st {};
  std::filesystem::path path;
};

// `resolve_static_file_path`, with the file left open: each candidate is
// opened and then examined through its descriptor, so that what is served is
// the file that was checked, at the cost of one call less than a lookup by path.
std::optional<OpenStaticFile> open_static_file(std::string_view target, const std::filesystem::path& engine_root,
                                               const std::filesystem::path& project_root);

// The "web-universal" directory of `version` in the project's engine store; an
// error when it is missing, empty or cannot be listed, or a segment is not allowed.
Result<std::filesystem::path> find_web_engine_dir(const std::filesystem::path& project_root,
                                                  std::string_view version);

// The extension as UTF-8 text; none when absent or not valid UTF-8.
std::optional<std::string> file_extension_text(const std::optional<std::filesystem::path>& extension);
// "." and the extension with ASCII letters lower-cased; none for none.
std::optional<std::string> file_extension_key(const std::optional<std::string>& extension);
// The content type of an extension key; "application/octet-stream" for any other key.
std::string_view content_type_for_extension(std::string_view key);
// The extension key of the file at `path` ("" when it has none).
std::string extension_key_of(const std::filesystem::path& path);

}  // namespace kivo
