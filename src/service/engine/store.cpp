/*
 * Keeps the record of downloaded engine versions in .kivo/engine/meta.json and builds the checked
 * paths of the platform folders. Nested readers turn the text into an EngineMeta, and
 * engine_meta_to_text turns it back. Changes made through update_engine_meta load, alter and write
 * the record under one lock, so that concurrent runs do not lose each other's entries.
 * load_engine_meta takes no lock and reports a missing, unreadable or damaged file alike as no
 * record, from which the next update starts empty.
 */
#include "service/engine/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <nlohmann/json.hpp>

#include "service/platform.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

namespace {

constexpr std::string_view k_no_downloads = "No engine versions downloaded yet. Run \"kivo-devtool download\" first.";

// The ranges are spelled out so that the answer does not depend on the locale. Slash, backslash,
// colon, space and bytes outside ASCII are all refused.
bool is_segment_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

// A map of records in which, unlike the manifest's maps, a key given twice is
// an error: the store's file is written by this program alone, so a repeat
// means the file is damaged and must read as absent.
template <class T, class ReadOne>
Status read_unique_map(json::Reader& r, std::map<std::string, T, std::less<>>& out, ReadOne read_one) {
  out.clear();
  return r.read_object("a map", [&](std::string_view key) -> Status {
    // Tested before the value is read, so the second of two equal keys fails whatever it holds.
    if (out.contains(key)) return fail(r.error_here("duplicate field `" + std::string(key) + "`"));
    // The key is only a view, so its text is copied before read_one moves the reader on.
    std::string name(key);
    T value;
    auto st = read_one(r, value);
    if (!st) return st;
    out.emplace(std::move(name), std::move(value));
    return {};
  });
}

Status read_platform_download(json::Reader& r, PlatformDownload& out) {
  json::Fields seen;
  auto st = r.read_object("struct PlatformDownload", [&](std::string_view key) -> Status {
    if (key == "sha256" || key == "downloadedAt") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_string_into(r, key == "sha256" ? out.sha256 : out.downloaded_at);
    }
    return r.skip_value();
  });
  if (!st) return st;
  return seen.require(r, {"sha256", "downloadedAt"});
}

// Strictness carries upwards: one platform entry without "downloadedAt" fails its version, then
// the whole document, and load_engine_meta then returns no record at all.
Status read_downloaded_version(json::Reader& r, DownloadedVersion& out) {
  json::Fields seen;
  auto st = r.read_object("struct DownloadedVersion", [&](std::string_view key) -> Status {
    if (key == "channel" || key == "publishedAt") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_string_into(r, key == "channel" ? out.channel : out.published_at);
    }
    if (key == "platforms") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_unique_map(r, out.platforms, read_platform_download);
    }
    return r.skip_value();
  });
  if (!st) return st;
  return seen.require(r, {"channel", "publishedAt", "platforms"});
}

Status read_active(json::Reader& r, ActiveEngine& out) {
  json::Fields seen;
  auto st = r.read_object("struct ActiveEngine", [&](std::string_view key) -> Status {
    if (key == "version" || key == "channel") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_string_into(r, key == "version" ? out.version : out.channel);
    }
    return r.skip_value();
  });
  if (!st) return st;
  return seen.require(r, {"version", "channel"});
}

// Unlike the readers above, this one requires no key. An empty object is a valid record with
// nothing active and nothing downloaded.
Status read_engine_meta(json::Reader& r, EngineMeta& out) {
  json::Fields seen;
  return r.read_object("struct EngineMeta", [&](std::string_view key) -> Status {
    if (key == "active") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      // Null is tried first because it is a legal value here, the one engine_meta_to_text writes
      // when no version is active.
      auto null = r.take_null();
      if (!null) return fail(std::move(null.error()));
      if (*null) {
        out.active.reset();
        return {};
      }
      // Filled aside, so that the record never holds a half-read active engine.
      ActiveEngine a;
      auto st = read_active(r, a);
      if (!st) return st;
      out.active = std::move(a);
      return {};
    }
    if (key == "downloads") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_unique_map(r, out.downloads, read_downloaded_version);
    }
    return r.skip_value();
  });
}

}  // namespace

std::filesystem::path engine_meta_path(const std::filesystem::path& root) {
  return root / ".kivo" / "engine" / "meta.json";
}

// The names "." and ".." consist of allowed bytes, so they need a test of their own, as does the
// empty text, for which the loop does not run. "1.2.0+rc-1" passes and "../x" fails at the slash.
Status check_engine_path_segment(std::string_view segment, std::string_view what) {
  bool ok = !segment.empty() && segment != "." && segment != "..";
  for (char c : segment) ok = ok && is_segment_byte(c);
  if (ok) return {};
  return fail("Invalid " + std::string(what) + " \"" + std::string(segment) +
              "\". Engine path segments may only contain letters, numbers, dot, underscore, plus, and hyphen.");
}

// Both names are checked before joining. Appending an absolute path with the / operator would
// discard `root`, and a ".." would climb out of the store. Nothing is created on disk.
Result<std::filesystem::path> engine_platform_dir(const std::filesystem::path& root, std::string_view version,
                                                  std::string_view platform) {
  auto st = check_engine_path_segment(version, "version");
  if (!st) return fail(std::move(st.error()));
  st = check_engine_path_segment(platform, "platform");
  if (!st) return fail(std::move(st.error()));
  return root / ".kivo" / "engine" / std::string(version) / std::string(platform);
}

Result<EngineMeta> parse_engine_meta(std::string_view text) {
  EngineMeta meta;
  auto st = json::read_document(text, [&](json::Reader& r) { return read_engine_meta(r, meta); });
  if (!st) return fail(std::move(st.error()));
  return meta;
}

std::optional<EngineMeta> load_engine_meta(const std::filesystem::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto text = read_file_utf8(path);
  if (!text) return std::nullopt;
  auto meta = parse_engine_meta(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

// "active" is written even when there is none, as null. Versions and platforms come out of sorted
// maps, so equal records give equal text.
std::string engine_meta_to_text(const EngineMeta& meta) {
  json::Value root = json::Value::object();
  if (meta.active) {
    json::Value active = json::Value::object();
    active["version"] = meta.active->version;
    active["channel"] = meta.active->channel;
    root["active"] = std::move(active);
  } else {
    root["active"] = nullptr;
  }
  json::Value downloads = json::Value::object();
  for (const auto& [version, d] : meta.downloads) {
    json::Value entry = json::Value::object();
    entry["channel"] = d.channel;
    entry["publishedAt"] = d.published_at;
    json::Value platforms = json::Value::object();
    for (const auto& [id, p] : d.platforms) {
      json::Value one = json::Value::object();
      one["sha256"] = p.sha256;
      one["downloadedAt"] = p.downloaded_at;
      platforms[id] = std::move(one);
    }
    entry["platforms"] = std::move(platforms);
    downloads[version] = std::move(entry);
  }
  root["downloads"] = std::move(downloads);
  return json::to_pretty(root);
}

Status save_engine_meta(const std::filesystem::path& path, const EngineMeta& meta) {
  std::error_code ec;
  // A bare file name has no parent, and then there is no folder to make.
  if (auto parent = path.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(ec);
  }
  return write_file_atomic(path, engine_meta_to_text(meta));
}

// `change` receives an empty record and found == false when no usable file exists. `after_write`
// runs with the record already on disk and the lock still held; if it fails, the caller gets the
// error but the written record stays.
Result<EngineMeta> update_engine_meta(const std::filesystem::path& root,
                                      const std::function<Status(EngineMeta& meta, bool found)>& change,
                                      const std::function<Status(const EngineMeta& meta)>& after_write) {
  const auto path = engine_meta_path(root);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::from_code(ec).context("Failed to create " + path.parent_path().string()));
  // The lock has a file of its own because a lock on meta.json itself would stay with the old file
  // once an atomic write puts a new one in its place.
  fs::path lock_path = path;
  lock_path += ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));  // closing drops the lock
  if (!lock) return fail(Error::from_errno().context("Failed to open " + lock_path.string()));
  if (int e = lock_exclusive(lock.get()); e != 0) return fail(Error::from_code(std::error_code(e, std::generic_category())));

  // Loaded only once the lock is held. A record read earlier could miss an entry written meanwhile
  // by another run, and saving it would erase that entry.
  auto loaded = load_engine_meta(path);
  const bool found = loaded.has_value();
  EngineMeta meta = std::move(loaded).value_or(EngineMeta{});
  // A refusal by `change` returns before the save, so the file keeps its old content.
  auto st = change(meta, found);
  if (!st) return fail(std::move(st.error()));
  st = save_engine_meta(path, meta);
  if (!st) return fail(std::move(st.error()));
  // The callback is optional, and calling an empty std::function would throw.
  if (after_write) {
    st = after_write(meta);
    if (!st) return fail(std::move(st.error()));
  }
  return meta;
}

Result<EngineMeta> activate_engine_version(const std::filesystem::path& root, std::string_view version) {
  // Checked first without the lock, so that a project with no store gets no folder made.
  if (!load_engine_meta(engine_meta_path(root))) return fail(std::string(k_no_downloads));
  return update_engine_meta(root, [&](EngineMeta& meta, bool found) -> Status {
    // Asked again under the lock, because the file may have gone or been damaged since the first
    // look.
    if (!found) return fail(std::string(k_no_downloads));
    auto it = meta.downloads.find(version);
    if (it == meta.downloads.end()) return fail("Version \"" + std::string(version) + "\" is not downloaded.");
    // The channel is copied from the download's own entry, so the active pair agrees with the
    // record. An unknown version has returned above, leaving the active engine unchanged.
    meta.active = ActiveEngine{std::string(version), it->second.channel};
    return {};
  });
}

// Platform ids are matched exactly, including case. An id outside these five has no executable
// name, and the caller must handle the empty result.
std::optional<std::string_view> engine_executable_name(std::string_view platform) {
  if (platform == "windows-amd64") return "kivo.exe";
  if (platform == "macos-amd64" || platform == "macos-aarch64" || platform == "linux-amd64" ||
      platform == "linux-aarch64")
    return "kivo";
  return std::nullopt;
}

// The set drops repeats and sorts: if the active version already has the host platform, that id is
// still returned once. An active version with no entry in `downloads` adds nothing, which leaves
// the host and web platforms.
std::vector<std::string> default_download_platforms(const EngineMeta& meta) {
  std::set<std::string> ids{std::string(k_host_platform), std::string(k_web_platform)};
  if (meta.active) {
    if (auto it = meta.downloads.find(meta.active->version); it != meta.downloads.end())
      for (const auto& [id, _] : it->second.platforms) ids.insert(id);
  }
  return {ids.begin(), ids.end()};
}

}  // namespace kivo
