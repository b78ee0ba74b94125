#include "service/android/template_zip.hpp"

#include <optional>
#include <string>

#include "service/util/archive.hpp"
#include "service/util/archive_tree.hpp"

namespace kivo {
namespace {

// The relative path of `name` (slashes only) as TreeWriter takes it, or none
// when it is absolute or climbs with "..".
std::optional<std::string> safe_relative(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::nullopt;
  std::string out;
  while (!name.empty()) {
    auto slash = name.find('/');
    auto part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

Status write_entry_data(ArchiveReader& reader, TreeWriter& tree, const ArchiveReader::Entry& entry,
                        const std::string& rel, unsigned mode) {
  if (auto st = tree.begin_file(rel, mode); !st) return st;
  std::int64_t at = 0;
  auto put = [&](std::string_view piece) {
    auto st = tree.write(piece.data(), piece.size(), at);
    at += static_cast<std::int64_t>(piece.size());
    return st;
  };
  Status st;
  if (entry.type == ArchiveReader::Entry::Type::symlink) {
    // The reader takes a stored link's data for its target: that is the file's content.
    st = put(entry.link_target);
  } else {
    for (;;) {
      auto piece = reader.read_data();
      if (!piece) {
        st = fail(std::move(piece.error()));
        break;
      }
      if (piece->empty()) break;
      st = put(*piece);
      if (!st) break;
    }
  }
  // The file is closed before the next entry, also after a failure.
  auto ended = tree.end_file(at, {});
  if (!st) return st;
  return ended;
}

}  // namespace

Status extract_android_template_zip(std::string_view bytes, const std::filesystem::path& destination) {
  auto reader = ArchiveReader::open_memory(bytes, ArchiveFormat::zip);
  if (!reader) return fail(std::move(reader.error()));
  auto tree = TreeWriter::open(destination);
  if (!tree) return fail(std::move(tree.error()));
  const unsigned file_mode = 0666 & ~tree->umask();
  const unsigned dir_mode = 0777 & ~tree->umask();
  for (;;) {
    auto entry = reader->next_entry();
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) break;
    const std::string& name = (*entry)->name;
    std::string slashed = name;
    for (char& c : slashed) {
      if (c == '\\') c = '/';
    }
    auto rel = safe_relative(slashed);
    if (!rel) return fail("Unsafe Android template archive entry: " + name);
    const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (is_dir) {
      if (rel->empty()) continue;  // the destination itself
      if (auto st = tree->make_directory(*rel, dir_mode, {}); !st) return st;
      continue;
    }
    // FIFOs, sockets and devices are never unpacked (a link's stored target is its content).
    if ((*entry)->type == ArchiveReader::Entry::Type::other) continue;
    if (auto st = write_entry_data(*reader, *tree, **entry, *rel, file_mode); !st) return st;
  }
  return tree->finish();
}

}  // namespace kivo
