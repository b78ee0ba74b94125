#include "service/copy.hpp"

#include <sys/stat.h>

#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

bool is_within(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

class TreeCopy {
 public:
  explicit TreeCopy(fs::path source_root) : m_root(std::move(source_root)) {
    std::error_code ec;
    auto canon = fs::canonical(m_root, ec);
    if (!ec) m_root = canon;
  }

  Status copy(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(ec);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(Error::from_errno());
    DirId id{st.st_dev, st.st_ino};
    // A directory already being copied further up means a link leads back into it.
    for (const auto& open : m_open)
      if (open == id) return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    m_open.push_back(id);
    auto result = copy_entries(source, destination);
    m_open.pop_back();
    return result;
  }

 private:
  Status copy_entries(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec), end;
    if (ec) return fail(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(ec);
      const auto& entry = *it;
      auto target = destination / entry.path().filename();
      if (entry.is_symlink(ec) && !ec) {
        auto resolved = fs::weakly_canonical(entry.path(), ec);
        if (!ec && !is_within(resolved, m_root) && resolved != m_root) {
          // Not followed: the copy keeps the link as it was.
          auto link_target = fs::read_symlink(entry.path(), ec);
          if (ec) return fail(ec);
          fs::remove(target, ec);
          fs::create_symlink(link_target, target, ec);
          if (ec) return fail(ec);
          continue;
        }
      }
      auto status = fs::status(entry.path(), ec);  // follows links
      if (ec) return fail(ec);
      if (fs::is_directory(status)) {
        auto r = copy(entry.path(), target);
        if (!r) return r;
      } else {
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(ec);
        fs::permissions(target, status.permissions(), ec);
        if (ec) return fail(ec);
      }
    }
    if (ec) return fail(ec);
    return {};
  }

  fs::path m_root;
  std::vector<DirId> m_open;
};

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  TreeCopy copier(source);
  return copier.copy(source, destination);
}

Status copy_file_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec);
  return {};
}

}  // namespace kivo
