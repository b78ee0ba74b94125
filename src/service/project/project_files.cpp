/*
 * Finds the project directory by climbing towards the file system root, and turns index.json,
 * kivo.json and framework.json into plain structs. index.json and framework.json go through a
 * streaming reader that checks the type of each known key and refuses duplicates; kivo.json is
 * parsed into a tree from which values are picked one by one. `load_project_info` gathers all
 * three for display and tolerates damage in most places. Packaging takes a stricter path:
 * `parse_framework_config` passes errors on, and its result goes to `build_framework_meta`, which
 * demands the required texts.
 */
#include "service/project/project_files.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/text.hpp"

namespace kivo {
namespace {

// Read one optional string member: null or a string.
Status read_opt_string(json::Reader& r, json::Fields& seen, std::string_view key, std::optional<std::string>& out) {
  // The key is marked before its value is read, so a repeated key fails instead of overwriting the
  // first value. This works only if one `seen` serves the whole document.
  auto dup = seen.mark(r, key);
  if (!dup) return dup;
  auto v = r.read_optional_string();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Result<ProjectIndexSummary> parse_index_summary(std::string_view text) {
  ProjectIndexSummary s;
  json::Fields seen;
  auto st = json::read_document(text, [&](json::Reader& r) {
    return r.read_object("struct ProjectIndexSummary", [&](std::string_view key) -> Status {
      if (key == "windowTitle") return read_opt_string(r, seen, key, s.window_title);
      if (key == "appName") return read_opt_string(r, seen, key, s.app_name);
      if (key == "entryFilename") return read_opt_string(r, seen, key, s.entry_filename);
      if (key == "initialSurfaceSize") return read_opt_string(r, seen, key, s.initial_surface_size);
      if (key == "stageSize") return read_opt_string(r, seen, key, s.stage_size);
      // Unknown keys are allowed, but their value must still be consumed for the reader to reach
      // the next key.
      return r.skip_value();
    });
  });
  if (!st) return std::unexpected(st.error());
  return s;
}

Result<FrameworkSummary> parse_framework_summary(std::string_view text) {
  FrameworkSummary s;
  json::Fields seen;
  auto st = json::read_document(text, [&](json::Reader& r) {
    return r.read_object("struct FrameworkSummary", [&](std::string_view key) -> Status {
      if (key == "name") return read_opt_string(r, seen, key, s.name);
      if (key == "title") return read_opt_string(r, seen, key, s.title);
      if (key == "version") return read_opt_string(r, seen, key, s.version);
      // Stays a three-way value: true, false, or absent when the key is missing or null.
      if (key == "constructible") {
        auto dup = seen.mark(r, key);
        if (!dup) return dup;
        auto v = r.read_optional_bool();
        if (!v) return std::unexpected(v.error());
        s.constructible = *v;
        return {};
      }
      return r.skip_value();
    });
  });
  if (!st) return std::unexpected(st.error());
  return s;
}

// The pointer refers into `object`, so it is valid only while that document lives unchanged. Null
// covers both a missing key and a value that is not an object.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_at(const json::Value& doc, const char* section, const char* key) {
  const auto* sec = member(doc, section);
  const auto* v = sec ? member(*sec, key) : nullptr;
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Values above the 32-bit range give none instead of wrapping: 4294967295 is accepted, 4294967296
// is not. Negative numbers and 1.0 give none too.
std::optional<std::uint32_t> u32_at(const json::Value& doc, const char* section, const char* key) {
  const auto* sec = member(doc, section);
  const auto* v = sec ? member(*sec, key) : nullptr;
  // Only an integer written without fraction or exponent counts; the parser keeps those apart.
  if (v && v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// Each value stands alone: a wrong type empties that one field and leaves the others, unlike the
// streaming parsers, where it fails the whole document.
ProjectSettingsSummary settings_summary(const json::Value& doc) {
  ProjectSettingsSummary s;
  s.engine_channel = string_at(doc, "engine", "channel");
  s.cdn_url = string_at(doc, "engine", "cdnUrl");
  s.android_app_name = string_at(doc, "android", "appName");
  s.android_application_id = string_at(doc, "android", "applicationId");
  s.android_version_name = string_at(doc, "android", "versionName");
  s.android_version_code = u32_at(doc, "android", "versionCode");
  return s;
}

// A failed query counts as no file, and so does a directory of that name.
bool is_file_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

}  // namespace

std::optional<fs::path> find_project_root_from(const fs::path& start) {
  fs::path dir = start;
  for (;;) {
    if (is_file_following_links(dir / "index.json")) return dir;
    // Checked after the directory itself, so the root is searched too: from "/a/b" the tests run
    // in "/a/b", "/a" and "/", then stop. The climb works on the path's text alone, so a relative
    // start ends at the empty path and goes no higher.
    if (!dir.has_relative_path()) return std::nullopt;
    auto parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

std::optional<fs::path> find_project_root() {
  // The working directory as the system reports it: links are not resolved.
  char buf[4096];
  // A path that does not fit the buffer gives none, which `require_project_root` reports just like
  // a missing project.
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return find_project_root_from(fs::path(buf));
}

Result<fs::path> require_project_root() {
  auto root = find_project_root();
  if (!root) return fail(std::string(k_no_project_message));
  return *root;
}

Result<ProjectIndexSummary> read_project_index_summary(const fs::path& root) {
  auto path = root / "index.json";
  // Tested before reading, so that a missing file gets its own message instead of a general I/O
  // error.
  if (!is_file_following_links(path)) return fail("index.json not found in " + root.string());
  auto text = read_file_utf8(path);
  if (!text) return std::unexpected(text.error());
  auto summary = parse_index_summary(*text);
  // One bad known key empties the whole summary: with a number as "windowTitle", a valid "appName"
  // is lost as well.
  if (!summary) return ProjectIndexSummary{};
  return *summary;
}

Result<ProjectInfo> load_project_info(const fs::path& root) {
  auto index = read_project_index_summary(root);
  if (!index) return std::unexpected(index.error());
  ProjectInfo info;
  info.root = root;
  info.index = std::move(*index);
  // A missing, unreadable or invalid kivo.json leaves `settings` absent. A valid one sets it even
  // if none of the expected keys is there.
  if (auto text = read_file_utf8(root / "kivo.json"); text) {
    if (auto doc = json::parse(*text); doc) info.settings = settings_summary(*doc);
  }
  if (auto text = read_file_utf8(root / "framework.json"); text) {
    // Absent on any error here as well, so a broken framework.json does not keep the project from
    // being shown.
    if (auto fw = parse_framework_summary(*text); fw) info.framework = std::move(*fw);
  }
  return info;
}

Result<FrameworkConfig> parse_framework_config(std::string_view text) {
  FrameworkConfig c;
  json::Fields seen;
  auto st = json::read_document(text, [&](json::Reader& r) {
    return r.read_object("struct FrameworkConfig", [&](std::string_view key) -> Status {
      if (key == "name") return read_opt_string(r, seen, key, c.name);
      if (key == "title") return read_opt_string(r, seen, key, c.title);
      if (key == "description") return read_opt_string(r, seen, key, c.description);
      if (key == "author") return read_opt_string(r, seen, key, c.author);
      if (key == "email") return read_opt_string(r, seen, key, c.email);
      if (key == "version") return read_opt_string(r, seen, key, c.version);
      if (key == "constructible") {
        auto dup = seen.mark(r, key);
        if (!dup) return dup;
        auto v = r.read_optional_bool();
        if (!v) return std::unexpected(v.error());
        c.constructible = *v;
        return {};
      }
      if (key == "assets") {
        auto dup = seen.mark(r, key);
        if (!dup) return dup;
        // One pattern, or an array of patterns; anything else matches neither form.
        auto v = r.read_value();
        if (!v) return std::unexpected(v.error());
        // Null must leave the option absent, which selects the whole assets tree.
        c.assets.reset();
        if (v->is_null()) return {};
        if (v->is_string()) {
          // A single string becomes a list of one, so users of the config deal with one form only.
          c.assets = std::vector<std::string>{v->get<std::string>()};
          return {};
        }
        // An empty array passes this check, while one bad element, as in ["a", 1], refuses the
        // whole value.
        bool all_strings = v->is_array();
        if (all_strings)
          for (const auto& e : *v) all_strings = all_strings && e.is_string();
        if (!all_strings) return std::unexpected(Error("data did not match any variant of untagged enum AssetPatternConfig"));
        // Created before the loop so that [] gives a present but empty list, which selects
        // nothing, and not the absent option that selects everything.
        c.assets.emplace();
        for (const auto& e : *v) c.assets->push_back(e.get<std::string>());
        return {};
      }
      return r.skip_value();
    });
  });
  if (!st) return std::unexpected(st.error());
  return c;
}

Result<FrameworkMeta> build_framework_meta(const FrameworkConfig& c) {
  // Absent, null and blank texts all fail alike. The trimmed view points into the config, so a
  // copy is returned.
  auto required = [](const std::optional<std::string>& v, std::string_view key) -> Result<std::string> {
    auto t = v ? trim_unicode(*v) : std::string_view{};
    if (t.empty()) return fail("Missing required \"" + std::string(key) + "\" field in framework.json.");
    return std::string(t);
  };
  FrameworkMeta m;
  // The order of these checks decides which field the error names when several are missing.
  auto name = required(c.name, "name");
  if (!name) return std::unexpected(name.error());
  auto title = required(c.title, "title");
  if (!title) return std::unexpected(title.error());
  auto description = required(c.description, "description");
  if (!description) return std::unexpected(description.error());
  auto author = required(c.author, "author");
  if (!author) return std::unexpected(author.error());
  auto version = required(c.version, "version");
  if (!version) return std::unexpected(version.error());
  m.name = std::move(*name);
  m.title = std::move(*title);
  m.description = std::move(*description);
  m.author = std::move(*author);
  m.version = std::move(*version);
  if (c.email) {
    auto e = trim_unicode(*c.email);
    // A blank email is treated as not given, so meta.json gets no "email" key instead of an empty
    // one.
    if (!e.empty()) m.email = std::string(e);
  }
  // Copied with its absent state, because meta.json carries this key only when it is present.
  m.constructible = c.constructible;
  return m;
}

}  // namespace kivo
