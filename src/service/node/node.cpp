/*
 * Finds Node.js installs and adds managed ones. Lookup lists the folders of the managed root,
 * sorts their bin/node files from highest path to lowest and runs them with "-v" until one
 * answers, then turns to plain "node". Installing goes from the release index to a version, from
 * the checksum list to a digest, then through a verified download to an unpacked tree that is
 * renamed into the managed root, where the next lookup sees it. Nothing is cached between calls:
 * the folder tree itself is the shared state. Work that blocks on children or unpacking is handed
 * to run_blocking by the coroutines, while the plain functions block their caller.
 */
#include "service/node/node.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http.hpp"
#include "service/util/archive.hpp"
#include "service/util/fs.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/json.hpp"
#include "service/util/process.hpp"
#include "service/util/runtime.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_cancelled = "Operation cancelled.";

// Parse a major version the way an unsigned 32-bit decimal parses: an
// optional "+", then digits only, within range.
std::optional<std::uint32_t> parse_major(std::string_view version) {
  // "v22.11.0" loses its "v", is cut at the first dot to "22" and gives 22. Without a dot the
  // whole rest is taken, since substr accepts npos as a length.
  if (version.starts_with('v')) version.remove_prefix(1);
  auto dot = version.find('.');
  std::string_view piece = version.substr(0, dot);
  // std::from_chars takes no leading plus, so it is dropped by hand.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A number too large for 32 bits sets ec; stopping before the end of the piece rejects text such
  // as "22x".
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The managed candidates, highest path first; empty without a listable root.
std::vector<fs::path> sorted_managed_candidates() {
  auto root = managed_node_root_dir();
  if (!root) return {};
  std::error_code ec;
  if (!fs::is_directory(*root, ec)) return {};
  // The error_code overload keeps a folder that cannot be opened from throwing; it counts as
  // having no installs.
  fs::directory_iterator it(*root, ec);
  if (ec) return {};
  std::vector<fs::path> out;
  for (;;) {
    auto next = next_managed_node_binary(it);
    if (!next) break;
    out.push_back(std::move(*next));
  }
  // Component by component, bytes within a component.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) > 0; });
  return out;
}

// The first line of SHASUMS256.txt naming `archive_name`, its digest.
std::optional<std::string> find_checksum(std::string_view list, std::string_view archive_name) {
  // The views below point into this string, so it has to outlive the loop; the digest is returned
  // as a copy.
  std::string text = utf8_lossy(list);
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline leaves rest empty, which ends the loop after that line has
    // been examined.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // The second field must equal the name in full: "abc123  x.tar.gz" yields "abc123" for
    // "x.tar.gz" and nothing for "x.tar". Blank and one-field lines are passed over.
    if (fields.size() >= 2 && fields[1] == archive_name) return std::string(fields[0]);
  }
  return std::nullopt;
}

// Reports progress but not the task's end: failures and cancellation return as errors, which
// install_managed_node_lts turns into the outcome. Cancellation is looked at between the long
// steps.
asio::awaitable<Result<std::string>> install_body(const TaskContext& ctx, std::string base_url) {
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));
  std::string index_url = base_url + "/dist/index.json";
  ctx.status("Fetching Node.js LTS release index...");
  ctx.log(LogLevel::info, "Fetching " + index_url + " ...");
  auto index_body = co_await fetch_url_bytes(index_url);
  if (!index_body) co_return fail(std::move(index_body.error()));
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));

  auto index = json::parse(*index_body);
  if (!index) co_return fail(std::move(index.error()).context("Failed to parse Node.js release index"));
  if (!index->is_array())
    co_return fail(Error("invalid type: expected a sequence").context("Failed to parse Node.js release index"));
  std::optional<std::string> version;
  for (const auto& release : *index) {
    if (!release.is_object()) continue;
    auto lts = release.find("lts");
    // Releases outside long-term support carry false here instead of a code name, so a string
    // marks an LTS release.
    if (lts == release.end() || !lts->is_string()) continue;
    auto v = release.find("version");
    if (v != release.end() && v->is_string()) version = v->get<std::string>();
    // The search ends at the first LTS entry even if its version is unusable; that case fails
    // below rather than settling for an older release.
    break;
  }
  if (!version) co_return fail("Could not find an LTS release in Node.js index");
  // The version becomes a folder name and part of addresses.
  auto segment = check_path_segment(*version, "Node.js version");
  if (!segment) co_return fail(std::move(segment.error()));

  std::string archive_name = node_archive_name(*version);
  std::string release_url = base_url + "/dist/" + *version;
  ctx.status("Fetching SHASUMS256.txt for " + *version + "...");
  std::string sums_url = release_url + "/SHASUMS256.txt";
  auto sums = co_await fetch_url_bytes(sums_url);
  if (!sums) co_return fail(std::move(sums.error()));
  auto digest = find_checksum(*sums, archive_name);
  // Settled before the download, so a release without an archive for this platform costs only the
  // two small fetches.
  if (!digest) co_return fail("Checksum for " + archive_name + " not found in SHASUMS256.txt");

  // What installs killed midway left; a live one holds its folder.
  HeldTempDir::remove_abandoned("kivo-node-{}");
  auto download_dir = HeldTempDir::create("kivo-node-{}");
  if (!download_dir) co_return fail(std::move(download_dir.error()));
  fs::path temp_archive = download_dir->path() / archive_name;
  auto root = managed_node_root_dir();
  if (!root) co_return fail(std::move(root.error()));
  fs::path install_dir = *root / *version;

  ctx.log(LogLevel::info, "Downloading " + archive_name + "...");
  ctx.status("Downloading " + archive_name + "...");
  // Declared after download_dir and therefore destroyed before it: the archive's guard runs while
  // the folder is still held.
  ScopedRemove remove_archive(temp_archive);
  std::string archive_url = release_url + "/" + archive_name;
  TaskContext download_ctx = ctx.clone();
  auto downloaded =
      co_await download_url_to_file_verified(archive_url, temp_archive, *digest, std::move(download_ctx));
  if (!downloaded) co_return fail(std::move(downloaded.error()));
  // The last look at cancellation here. Once unpacking starts, this function sees it through and
  // returns the version.
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));
  ctx.status("Extracting " + archive_name + "...");
  std::string top = node_archive_top_folder(*version);
  // Captures copies, so the job on the pool thread refers to nothing in this coroutine's frame.
  auto extract = [temp_archive, top, install_dir]() -> Status {
    return extract_node_archive_blocking(temp_archive, top, install_dir);
  };
  auto extracted = co_await run_blocking(std::move(extract));
  if (!extracted) co_return fail(std::move(extracted.error()));
  ctx.log(LogLevel::success, "Installed managed Node.js " + *version + " to " + install_dir.string());
  co_return *version;
}

}  // namespace

// The result must match the name in SHASUMS256.txt byte for byte, as find_checksum compares it
// whole; it is also the last part of the download address.
std::string node_archive_name(std::string_view version) {
  return "node-" + std::string(version) + "-" + std::string(k_node_archive_platform) + "." +
         std::string(k_node_archive_kind);
}

std::string node_archive_top_folder(std::string_view version) {
  return "node-" + std::string(version) + "-" + std::string(k_node_archive_platform);
}

Result<fs::path> managed_node_root_dir() {
  auto home = home_dir();
  if (!home) return fail("Cannot determine user home directory");
  return *home / ".kivo" / "node";
}

std::optional<NodeInfo> probe_node_binary(const fs::path& path, NodeSource source) {
  process::Command cmd(path.string(), {"-v"});
  cmd.group = process::Group::inherit;
  auto out = process::run_captured(std::move(cmd));
  if (!out || !out->status.success()) return std::nullopt;
  std::string decoded = utf8_lossy(out->out);
  // The output ends in a newline, which would otherwise stay in NodeInfo's version text.
  std::string version(trim_unicode(decoded));
  auto major = parse_major(version);
  if (!major) return std::nullopt;
  return NodeInfo{path, std::move(version), *major, source};
}

std::optional<fs::path> next_managed_node_binary(fs::directory_iterator& it) {
  std::error_code ec;
  while (it != fs::directory_iterator()) {
    // Built before the iterator moves on, because the increment replaces the entry that it->path()
    // refers to.
    fs::path candidate = it->path() / "bin" / "node";
    it.increment(ec);
    if (ec) {
      // An unreadable listing ends here rather than looping on the same error.
      it = fs::directory_iterator();
    }
    std::error_code st_ec;
    if (fs::is_regular_file(candidate, st_ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<fs::path> managed_node_candidates() { return sorted_managed_candidates(); }

std::optional<NodeInfo> find_node() {
  for (const auto& candidate : sorted_managed_candidates()) {
    auto info = probe_node_binary(candidate, NodeSource::managed);
    // An install that is present but does not run is passed over, and the next lower path gets its
    // turn.
    if (info) return info;
  }
  return probe_node_binary("node", NodeSource::system);
}

asio::awaitable<Result<NodeInfo>> locate_node_blocking() {
  auto job = []() -> Result<NodeInfo> {
    auto found = find_node();
    if (!found) return fail(std::string(k_node_not_found));
    return *found;
  };
  auto found = co_await run_blocking(std::move(job));
  co_return found;
}

std::optional<std::string> path_env_with_prepended_dir(const fs::path& dir) {
  std::string d = dir.string();
  // PATH has no way to escape its separator, so such a folder would be read as two entries.
  if (d.find(':') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  // Returning the folder alone avoids a trailing ":", whose empty entry would mean the current
  // directory.
  if (!path || !*path) return d;
  return d + ":" + path;
}

void set_managed_node_path_env(process::Command& command) {
  auto candidates = sorted_managed_candidates();
  if (candidates.empty()) return;
  // The front candidate is taken without being run; its parent is the bin folder, where npm and
  // corepack lie too.
  auto value = path_env_with_prepended_dir(candidates.front().parent_path());
  if (value) command.set_env("PATH", *value);
}

asio::awaitable<Result<std::string>> install_managed_node_lts(TaskContext ctx, std::string base_url) {
  ctx.started(TaskKind::node_install, "Install Managed Node.js LTS");
  // The body borrows ctx by reference; that holds because ctx lives in this coroutine's frame
  // until the await is over.
  auto result = co_await install_body(ctx, std::move(base_url));
  if (result)
    ctx.finished(TaskOutcome::succeeded());
  else
    ctx.finished(outcome_of_failure(ctx, result.error()));
  co_return result;
}

Status extract_node_archive_blocking(const fs::path& archive, const std::string& top_folder,
                                     const fs::path& install_dir) {
  std::error_code ec;
  fs::path parent = install_dir.parent_path();
  // A one-part install_dir such as "node" has an empty parent, meaning the current directory.
  if (parent.empty()) parent = ".";
  fs::create_directories(parent, ec);
  if (ec) return fail(ec);
  // Unpacked beside its final place, so that the finished tree moves in with
  // one rename and keeps its links (bin/npm, bin/corepack) intact.
  // Held while it is filled; what killed installs left beside it goes first.
  remove_unheld_dirs(parent, [](std::string_view name) { return name.starts_with(".kivo-node-extract-"); });
  // The unique name keeps parallel installs apart. Lookup does not take a half-filled tree for an
  // install, since the archive's top folder lies between this folder and bin/node.
  fs::path work = parent / (".kivo-node-extract-" + new_uuid());
  auto work_lock = create_held_dir(work);
  if (!work_lock) return fail(std::move(work_lock.error()));
  // Declared after work_lock, so on every return the folder's guard runs first, while the lock is
  // still held.
  ScopedRemove remove_work(work);

  auto reader = ArchiveReader::open(archive, ArchiveFormat::tar_gz);
  if (!reader) return fail(std::move(reader.error()));
  auto unpacked = reader->extract_all(work);
  if (!unpacked) return unpacked;

  fs::path source = work / top_folder;
  if (!fs::is_directory(source, ec)) return fail("Expected extracted directory " + source.string() + " not found");

  // Reached only with a fully unpacked tree; the earlier failures return with install_dir as it
  // was.
  return replace_by_rename(source, install_dir);
}

}  // namespace kivo
