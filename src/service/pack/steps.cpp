/*
 * Performs the single steps of filling a staging directory: assets as a whole or by pattern, the
 * entry bundle, root files, engine files and the generated metadata. Required sources are tested
 * before the copy so that the error can name what is missing, while optional root files and
 * literal asset patterns that find nothing let the pack continue. The functions keep no state
 * between calls; they share only the project and staging trees, and the caller chooses their
 * order. Whole-tree copies take their options from staging_copy, which sets linking and
 * cancellation.
 */
#include "service/pack/steps.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "service/copy.hpp"
#include "service/engine/store.hpp"
#include "service/pack/asset_glob.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// Follows links, and a lookup error counts as "not a file", so callers report an unreachable path
// as missing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Staging copies of the author's files: links resolved under the project's
// rule, hard links where the file system allows (staging is read, never
// written into, and removed after the pack), cancellation looked at throughout.
ProjectCopyOptions staging_copy(const TaskContext& ctx, StagedFiles files) {
  ProjectCopyOptions options;
  options.hard_links = files == StagedFiles::shared;
  // Holds a reference to the context, so the options must not outlive `ctx`; the callers here use
  // them within a single copy call.
  options.cancelled = [&ctx] { return ctx.is_cancelled(); };
  return options;
}

// Creates the target folders first, since the glob walk copies single files and never stages a
// directory on its own: "bg/day.png" needs assets/bg to exist. Folders that are already there are
// no error.
Status copy_file_with_parents(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return fail(ec);
  return copy_file_over(from, to);
}

// Copy the root file `name` when it exists, with its log line.
Status copy_optional_root_file(const fs::path& project, const fs::path& staging, std::string_view name,
                               const TaskContext& ctx) {
  fs::path source = project / std::string(name);
  // Absence is a success without a log line, which is what makes the file optional.
  if (!is_file(source)) return {};
  ctx.log(LogLevel::info, "Copying " + std::string(name) + "...");
  return copy_file_over(source, staging / std::string(name));
}

// Builds the text a glob is matched against, with '/' on every platform: the parts "bg" and
// "day.png" give "bg/day.png". A backslash inside a name also becomes '/'. The text may be lossy,
// so copying uses the original path instead.
std::string relative_text(const fs::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    if (!out.empty()) out += '/';
    out += utf8_lossy(part.native());
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// True if any component starts with a dot: ".cache/a.png" and "bg/.tmp" are hidden, "v1.2/a.png"
// is not.
bool has_hidden_component(const fs::path& rel) {
  for (const auto& part : rel)
    if (part.native().starts_with('.')) return true;
  return false;
}

Error asset_walk_error(std::error_code ec, const fs::path& where) {
  return Error::from_code(ec).context("Failed to read directory " + where.string());
}

Status copy_glob_assets(const fs::path& project, const fs::path& staging, const std::string& pattern) {
  const fs::path assets = project / "assets";
  // Without an assets folder a pattern simply matches nothing, whereas copy_project_assets treats
  // the same case as an error.
  if (!is_dir(assets)) return {};
  const bool hidden = glob_admits_hidden(pattern);
  std::error_code ec;
  fs::recursive_directory_iterator it(assets, fs::directory_options::none, ec);
  if (ec) return fail(asset_walk_error(ec, assets));
  for (fs::recursive_directory_iterator end; it != end;) {
    const fs::path rel = it->path().lexically_relative(assets);
    // Examines the entry itself, so a link to a folder is not a directory here: it is tested
    // against the pattern like a file, and the walk does not descend into it.
    auto type = it->symlink_status(ec);
    if (ec) return fail(asset_walk_error(ec, it->path()));
    if (fs::is_directory(type)) {
      // Nothing under a hidden folder can match a pattern that admits no hidden entries.
      if (!hidden && has_hidden_component(rel)) it.disable_recursion_pending();
    } else if ((hidden || !has_hidden_component(rel)) && glob_matches(pattern, relative_text(rel))) {
      // `rel` keeps the folders below assets/, so a match lands at the same relative place in
      // staging. A file matched by two patterns is copied once for each.
      auto st = copy_file_with_parents(it->path(), staging / "assets" / rel);
      if (!st) return st;
    }
    // Advances here and not in the loop header, because the error_code form reports failures
    // without throwing. It must follow disable_recursion_pending, which affects only the next
    // increment. An error also moves the iterator to the end, so without the check a partial walk
    // would look complete.
    it.increment(ec);
    if (ec) return fail(asset_walk_error(ec, assets));
  }
  return {};
}

Status copy_literal_asset(const fs::path& project, const fs::path& staging, const std::string& pattern,
                          const TaskContext& ctx, StagedFiles files) {
  const fs::path rel(pattern);
  // Joining an absolute path discards the left side: project / "assets" / "/tmp/x" is just
  // "/tmp/x". This must therefore be tested on the pattern, not on the joined path.
  bool escapes = rel.is_absolute();
  // Compares whole components, so "a..b" passes, while "bg/../x" is refused although it would stay
  // inside assets/.
  for (const auto& part : rel) escapes = escapes || part == "..";
  std::error_code ec;
  const fs::path source = project / "assets" / rel;
  auto status = fs::status(source, ec);
  // Absolute and ".." patterns are never read, so nothing outside the two assets trees is touched.
  if (escapes || ec || !fs::exists(status)) {
    // A pattern that finds nothing is a warning and a success, so the remaining patterns are still
    // handled.
    ctx.log(LogLevel::warn, "Asset path not found: " + pattern);
    return {};
  }
  const fs::path destination = staging / "assets" / rel;
  // A folder pattern brings in its tree under the same relative path; the sharing mode applies to
  // this branch and not to the single file below.
  if (fs::is_directory(status)) return copy_project_tree(source, destination, staging_copy(ctx, files));
  return copy_file_with_parents(source, destination);
}

}  // namespace

Status copy_project_assets(const fs::path& project, const fs::path& staging, const TaskContext& ctx,
                           StagedFiles files) {
  const fs::path source = project / "assets";
  // A full asset copy requires the folder, even if it is empty.
  if (!is_dir(source)) return fail("Assets directory not found.");
  ctx.log(LogLevel::info, "Copying assets...");
  return copy_project_tree(source, staging / "assets", staging_copy(ctx, files));
}

Status copy_selected_assets(const fs::path& project, const fs::path& staging, const std::vector<std::string>& patterns,
                            const TaskContext& ctx, StagedFiles files) {
  ctx.log(LogLevel::info, "Copying assets...");
  for (const auto& pattern : patterns) {
    // Only patterns with glob syntax are normalized; a literal is used as written. The first
    // failing pattern ends the loop and leaves what earlier ones copied in staging.
    auto st = is_glob_pattern(pattern) ? copy_glob_assets(project, staging, normalize_glob(pattern))
                                       : copy_literal_asset(project, staging, pattern, ctx, files);
    if (!st) return st;
  }
  return {};
}

Status copy_index_json(const fs::path& project, const fs::path& staging, const TaskContext& ctx) {
  if (!is_file(project / "index.json")) return fail("index.json not found.");
  ctx.log(LogLevel::info, "Copying index.json...");
  return copy_file_over(project / "index.json", staging / "index.json");
}

// Falls back to "index.js" when index.json is missing, unreadable, not valid JSON or not an
// object, or when entryFilename is absent, empty or not a string. The bundle copy and
// staged_origin both call this, so they agree on the name.
std::string pack_entry_name(const fs::path& project) {
  std::string entry = "index.js";
  if (is_file(project / "index.json")) {
    auto text = read_file(project / "index.json");
    if (text) {
      auto doc = json::parse(*text);
      if (doc && doc->is_object()) {
        auto it = doc->find("entryFilename");
        if (it != doc->end() && it->is_string() && !it->get<std::string>().empty()) entry = it->get<std::string>();
      }
    }
  }
  // Leading "./" is stripped repeatedly, so "././main.js" becomes "main.js". `rest` only points
  // into `entry`, hence the new string on return.
  std::string_view rest = entry;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  while (rest.starts_with(".\\")) rest.remove_prefix(2);
  return std::string(rest);
}

Status copy_entry_bundle(const fs::path& project, const fs::path& staging, const TaskContext& ctx) {
  const std::string entry = pack_entry_name(project);
  const fs::path source = project / "dist" / entry;
  if (!is_file(source)) return fail("Bundle not found: " + source.string());
  // The last component of the entry name; "dir/", "." and ".." have none.
  std::string_view name_view = entry;
  if (name_view.ends_with('/')) return fail("Invalid entryFilename");
  // Folders in the entry name count for reading but not for staging: "js/main.js" is read from
  // dist/js/main.js and lands as main.js in the staging root.
  auto slash = name_view.rfind('/');
  if (slash != std::string_view::npos) name_view.remove_prefix(slash + 1);
  if (name_view.empty() || name_view == "." || name_view == "..") return fail("Invalid entryFilename");
  // The converted name serves the log only; the staged file keeps the exact bytes of the entry
  // name.
  std::string name = utf8_lossy(name_view);
  ctx.log(LogLevel::info, "Copying bundle: " + name);
  return copy_file_over(source, staging / std::string(name_view));
}

Status copy_index_html(const fs::path& project, const fs::path& staging, const TaskContext& ctx) {
  if (!is_file(project / "index.html")) return fail("index.html not found in project root.");
  ctx.log(LogLevel::info, "Copying index.html...");
  return copy_file_over(project / "index.html", staging / "index.html");
}

Status copy_ui_schema_if_present(const fs::path& project, const fs::path& staging, const TaskContext& ctx) {
  return copy_optional_root_file(project, staging, "ui.schema.json", ctx);
}

Status copy_index_preview_html_if_present(const fs::path& project, const fs::path& staging, const TaskContext& ctx) {
  return copy_optional_root_file(project, staging, "index-preview.html", ctx);
}

Status copy_construct_files(const fs::path& project, const fs::path& staging, const TaskContext& ctx) {
  // Both files are required. If the second is missing, the first has already been copied when the
  // error returns.
  for (const char* name : {"builtins.json", "events.json"}) {
    if (!is_file(project / name)) return fail(std::string("Construct file not found: ") + name);
    ctx.log(LogLevel::info, std::string("Copying Construct file: ") + name);
    auto st = copy_file_over(project / name, staging / name);
    if (!st) return st;
  }
  return {};
}

Status copy_web_engine_files(const fs::path& project, const fs::path& engine_dir, const fs::path& staging,
                             const TaskContext& ctx, StagedFiles files) {
  if (!is_dir(engine_dir))
    return fail("Web engine directory not found. Run \"kivo-devtool download\" to download web-universal platform.");
  ctx.log(LogLevel::info, "Copying web engine files...");
  // The engine tree goes in first and the project's index.html after it, so the page in the
  // package is the project's even if the engine brings one. Swapping the steps would reverse that.
  auto st = copy_project_tree(engine_dir, staging, staging_copy(ctx, files));
  if (!st) return st;
  return copy_index_html(project, staging, ctx);
}

Status copy_native_engine_executable(std::string_view target, const fs::path& engine_dir, const fs::path& staging,
                                     const TaskContext& ctx) {
  // A target without a known executable name is refused before the engine folder is looked at;
  // otherwise the file keeps that name in staging.
  auto name = engine_executable_name(target);
  if (!name) return fail("Unsupported native target: " + std::string(target));
  const fs::path source = engine_dir / std::string(*name);
  if (!is_file(source))
    return fail("Engine executable not found: " + source.string() +
                "\nRun \"kivo-devtool download\" to download engine files.");
  ctx.log(LogLevel::info, "Copying native engine executable: " + std::string(*name));
  return copy_file_over(source, staging / std::string(*name));
}

std::string framework_meta_json(const FrameworkMeta& meta) {
  json::Value doc = json::Value::object();
  doc["name"] = meta.name;
  doc["title"] = meta.title;
  doc["description"] = meta.description;
  doc["author"] = meta.author;
  // Unset optional fields leave no key at all, not a null. A `constructible` that is set to false
  // is still written as false.
  if (meta.email) doc["email"] = *meta.email;
  doc["version"] = meta.version;
  if (meta.constructible) doc["constructible"] = *meta.constructible;
  return json::to_pretty(doc);
}

Status write_framework_meta_json(const fs::path& staging, const FrameworkMeta& meta, const TaskContext& ctx) {
  ctx.log(LogLevel::info, "Writing framework meta.json...");
  // This file has no counterpart in the project, which is why staged_origin leaves a framework's
  // meta.json path as it is.
  return write_file_atomic(staging / "meta.json", framework_meta_json(meta));
}

}  // namespace kivo
