/*
 * Runs the creation of a project as a chain of stages in one coroutine, create_body, which returns
 * at the first stage that fails or finds the task cancelled. create_project_from_template wraps it
 * with the task's start and finish events, so the stages report failure just by returning it.
 * Unpacking and the search for Node.js go through run_blocking, away from the coroutine's own
 * thread. A failed unpack removes the project folder again, while a failure after it leaves the
 * folder; the flag project_made, shared by reference between the two coroutines, tells these cases
 * apart.
 */
#include "service/init/project_create.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "service/copy.hpp"
#include "service/engine/download.hpp"
#include "service/engine/manifest.hpp"
#include "service/engine/store.hpp"
#include "service/http.hpp"
#include "service/node/package_manager.hpp"
#include "service/util/archive.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_cancelled = "Operation cancelled.";

// The folder to copy: the one top folder that code-hosting archives wrap
// around a repository, else the extraction folder itself.
fs::path copy_source(const fs::path& extracted) {
  std::error_code ec;
  fs::directory_iterator it(extracted, ec);
  if (ec) return extracted;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // An archive holding just "framework-main/" gives that folder, so the wrapper does not become an
  // extra level inside the project. Several entries, a lone file or an empty folder give
  // `extracted` itself.
  if (entries.size() == 1 && fs::is_directory(entries.front(), ec)) return entries.front();
  return extracted;
}

// Create `dir` exclusively, with its missing parents; `created` receives every
// folder made here, innermost last.
Status create_project_dir(const fs::path& dir, std::vector<fs::path>& created) {
  // Collected from the inside out and created in reverse. For /a/b/c/game with only /a present,
  // `missing` is /a/b/c, /a/b, and the folders are made as /a/b, /a/b/c and last game.
  std::vector<fs::path> missing;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and ends the
  // walk. A relative path ends it by running empty, a root by being its own parent.
  for (fs::path p = dir.parent_path(); !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // create_directory gives false without an error when the folder is already there, so a parent
    // that someone else made meanwhile is not recorded and a later clean-up does not touch it.
    if (fs::create_directory(*it, ec)) created.push_back(*it);
    if (ec) return fail(Error::from_code(ec).context("Failed to create " + it->string()));
  }
  // Exclusive: something made at `dir` since the caller's check is never taken over.
  bool made = fs::create_directory(dir, ec);
  // file_exists is let through here so that an entry of another kind at `dir` gets the same
  // "already exists" message as a folder does.
  if (ec && ec != std::errc::file_exists) return fail(Error::from_code(ec).context("Failed to create " + dir.string()));
  if (!made) return fail(directory_exists_message(dir.string()));
  created.push_back(dir);
  return {};
}

// Remove what create_project_dir made, innermost first; parents only when empty.
void remove_created(const std::vector<fs::path>& created) {
  std::error_code ec;
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    // After a failed copy the last entry is the project folder, possibly half filled, so it goes
    // with its contents. The parents were made just to hold it and go one by one, from the inside
    // out, since a folder can be removed only when empty.
    if (it == created.rbegin())
      fs::remove_all(*it, ec);
    else
      fs::remove(*it, ec);  // fails, harmlessly, once something else is in it
  }
}

// `project_made` is set once the project folder holds the template, which a
// later failure leaves in place.
asio::awaitable<Result<std::optional<std::string>>> create_body(const std::string& name, const fs::path& project_dir,
                                                                const TaskContext& ctx, const ProjectSources& sources,
                                                                bool& project_made) {
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));
  if (!is_valid_project_name(name)) co_return fail(std::string(k_invalid_project_name));
  // An early refusal, before anything is downloaded: no error from status means that something
  // exists at the path. It does not reserve the path; create_project_dir decides again when the
  // folder is really made.
  std::error_code ec;
  (void)fs::status(project_dir, ec);
  if (!ec) co_return fail(directory_exists_message(project_dir.string()));

  ctx.status("Downloading latest Kivo framework...");
  ctx.log(LogLevel::info, "Downloading " + sources.template_url + " ...");
  // What creations killed midway left (downloads, unpack folders); live ones hold theirs.
  HeldTempDir::remove_abandoned("kivo-framework-{}");
  auto download_dir = HeldTempDir::create("kivo-framework-{}");
  if (!download_dir) co_return fail(std::move(download_dir.error()));
  fs::path archive = download_dir->path() / "framework.zip";
  TaskContext download_ctx = ctx.clone();
  // Arguments of the awaited calls are built as named locals and moved in, which keeps braced
  // temporaries out of the co_await expressions.
  std::string template_url = sources.template_url;
  auto downloaded = co_await download_url_to_file(template_url, archive, std::nullopt, std::move(download_ctx));
  if (!downloaded) co_return fail(std::move(downloaded.error()));
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));

  ctx.status("Extracting framework archive...");
  // The lambda owns copies of both paths and the name, so the job on the other thread does not
  // refer to this coroutine's variables.
  auto extract = [archive, project_dir, name]() -> Status {
    return extract_framework_template_blocking(archive, project_dir, name);
  };
  auto extracted = co_await run_blocking(std::move(extract));
  // Done before the result is looked at, so the zip goes after a failed unpack too and does not
  // take up disk space during the installs below.
  remove_quietly(archive);
  if (!extracted) co_return fail(std::move(extracted.error()));
  project_made = true;
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));

  // Stays empty when a Node.js is found, which is how the caller learns that none had to be
  // installed.
  std::optional<std::string> installed_node;
  auto probe = []() { return find_node().has_value(); };
  bool have_node = co_await run_blocking(std::move(probe));
  if (!have_node) {
    ctx.status("Node.js not found; installing managed Node.js LTS...");
    ctx.log(LogLevel::info, "Node.js was not found. Installing managed Node.js LTS automatically...");
    TaskContext node_ctx = ctx.subtask();
    std::string base_url = sources.node_dist_base_url;
    auto installed = co_await install_managed_node_lts(std::move(node_ctx), std::move(base_url));
    if (!installed) co_return fail(std::move(installed.error()));
    installed_node = std::move(*installed);
  }
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));

  ctx.status("Installing project dependencies...");
  ctx.log(LogLevel::info, "Running package manager install...");
  TaskContext install_ctx = ctx.subtask();
  std::vector<std::string> install_args{"install"};
  std::string install_label(k_dependency_install_label);
  auto installed_deps =
      co_await run_package_manager_command(project_dir, std::move(install_args), std::move(install_label),
                                           std::move(install_ctx));
  if (!installed_deps) co_return fail(std::move(installed_deps.error()));
  if (ctx.is_cancelled()) co_return fail(std::string(k_cancelled));

  // Read from the new project itself, so it has to come after unpacking: the template's own files
  // choose the channel and the manifest address.
  EngineConfig config = read_engine_config(project_dir);
  ctx.status("Fetching latest engine (" + config.channel + ")...");
  ctx.log(LogLevel::info, "Fetching engine manifest from " + config.cdn_url + " ...");
  std::string manifest_url = config.cdn_url;
  auto manifest = co_await fetch_versions_manifest(std::move(manifest_url));
  if (!manifest) co_return fail(std::move(manifest.error()));
  auto channel = manifest->channels.find(config.channel);
  if (channel == manifest->channels.end()) co_return fail("Engine channel \"" + config.channel + "\" not found.");
  // Copied out because `channel` points into the manifest, which is moved into the download call
  // below.
  std::string version = channel->second.latest;
  std::vector<std::string> platforms = default_download_platforms(EngineMeta{});

  ctx.status("Downloading latest engine " + version + "...");
  TaskContext engine_ctx = ctx.subtask();
  auto engine = co_await download_engine_version(project_dir, std::move(*manifest), config.channel, version,
                                                 std::move(platforms), true, std::move(engine_ctx));
  if (!engine) co_return fail(std::move(engine.error()));

  ctx.log(LogLevel::success, "Created project \"" + name + "\" at " + project_dir.string());
  co_return installed_node;
}

}  // namespace

bool is_valid_project_name(std::string_view name) {
  // Guards front(), which must not be called on an empty view.
  if (name.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Rules out names such as ".." or "-game", while "my-game.2" passes. Slashes fail in the loop
  // below, so a valid name is a single path component.
  if (!lower_or_digit(name.front())) return false;
  for (char c : name) {
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Shared by the early check in create_body and the exclusive creation in create_project_dir, so
// the user reads the same words whichever of them refuses.
std::string directory_exists_message(std::string_view shown) {
  return "Directory \"" + std::string(shown) + "\" already exists.";
}

void set_project_json_key(const fs::path& file, std::string_view key, std::string_view value) {
  auto text = read_file_utf8(file);
  if (!text) return;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return;
  // The value is written as a JSON string whatever it looks like: the name 123 becomes "123". The
  // whole file is then printed anew, so the template's own spacing is not kept.
  json::set_member(*parsed, key, json::Value(std::string(value)));
  // Failing to write leaves the template's file as it came; the project is usable all the same.
  (void)write_file_atomic(file, json::to_pretty(*parsed));
}

Status extract_framework_template_blocking(fs::path archive, fs::path project_dir, std::string name) {
  // Unpacking goes to a temporary folder first, so a broken archive fails before the project
  // folder exists. The holder must live until the copy is done, as `extract_dir` refers to the
  // path inside it.
  auto held_extract_dir = HeldTempDir::create("kivo-framework-extract-{}");
  if (!held_extract_dir) return fail(std::move(held_extract_dir.error()));
  const fs::path& extract_dir = held_extract_dir->path();

  auto reader = ArchiveReader::open(archive, ArchiveFormat::zip);
  if (!reader) return fail(std::move(reader.error()).context("Failed to open " + archive.string()));
  auto index = reader->read_index();
  if (!index) return fail(std::move(index.error()).context("Invalid framework ZIP archive"));
  auto unpacked = reader->extract_all(extract_dir);
  if (!unpacked) return fail(std::move(unpacked.error()).context("Failed to extract framework ZIP archive"));

  fs::path source = copy_source(extract_dir);
  std::vector<fs::path> created;
  auto made = create_project_dir(project_dir, created);
  if (!made) {
    remove_created(created);
    return made;
  }
  auto copied = copy_dir_recursive(source, project_dir);
  if (!copied) {
    remove_created(created);
    return copied;
  }
  // The name is written as given; create_body has validated it before. These two edits report
  // nothing, so a template without one of the files still makes a project.
  set_project_json_key(project_dir / "package.json", "name", name);
  set_project_json_key(project_dir / "index.json", "windowTitle", name);
  return {};
}

asio::awaitable<Result<std::optional<std::string>>> create_project_from_template(std::string name,
                                                                                 fs::path project_dir,
                                                                                 TaskContext ctx,
                                                                                 ProjectSources sources) {
  // create_body takes name, path, ctx and sources by reference. That holds because they are
  // parameters of this coroutine, whose frame lives until the awaited body has ended.
  ctx.started(TaskKind::project_create, "Create project " + name);
  bool project_made = false;
  auto result = co_await create_body(name, project_dir, ctx, sources, project_made);
  // What was made so far stays; the user is told where, to finish or remove it.
  if (!result && project_made && ctx.is_cancelled())
    ctx.log(LogLevel::warn, "Project creation cancelled; the project made so far stays at " + project_dir.string());
  // Reached on success and on each failure that create_body returns, so the started task gets one
  // finish event. The error is also returned to the caller.
  if (result)
    ctx.finished(TaskOutcome::succeeded());
  else
    ctx.finished(outcome_of_failure(ctx, result.error()));
  co_return result;
}

}  // namespace kivo
