// The switch command: make another downloaded version the active one.
#include <string>
#include <vector>

#include "cli/commands/commands.hpp"
#include "cli/commands/engine_choices.hpp"
#include "cli/ui/terminal.hpp"
#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/project/project_files.hpp"

namespace kivo::cli {

namespace {

// Three outcomes: a version to activate, nullopt when there is nothing to do and the user has been
// told so, or the prompt's error. A version given on the command line skips both the list and the
// prompt.
Result<std::optional<std::string>> choose_target(const EngineMeta& meta, const std::optional<std::string>& given) {
  if (given) return given;
  std::vector<std::string> versions;
  for (const auto& [version, _] : meta.downloads) versions.push_back(version);
  // Points into `meta`; null means that no version is active.
  const std::string* active = meta.active ? &meta.active->version : nullptr;
  if (versions.size() == 1) {
    if (active && *active == versions.front()) {
      cli_outro("Only one version available (" + versions.front() + ") and it is already active.");
      return std::nullopt;
    }
    return versions.front();
  }
  std::vector<SelectOption> options;
  // Stays at the first row when the active version is unset or not among the downloads.
  std::size_t initial = 0;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // The keys were copied from this same map, so find cannot miss.
    const DownloadedVersion& d = meta.downloads.find(versions[i])->second;
    std::vector<std::string> ids;
    for (const auto& [id, _] : d.platforms) ids.push_back(id);
    bool is_active = active && *active == versions[i];
    if (is_active) initial = i;
    options.push_back({versions[i], d.channel + " · " + join_comma(ids) + (is_active ? " · active" : "")});
  }
  auto picked = cli_select("Select engine version to activate", options, initial);
  if (!picked) return fail(std::move(picked.error()));
  // Options were pushed in the order of `versions`, so the picked index fits both.
  return versions[*picked];
}

}  // namespace

boost::asio::awaitable<Result<int>> run_switch(SwitchArgs args) {
  cli_intro("kivo · switch");
  auto root = find_project_root();
  if (!root) co_return fail(std::string(k_no_project_message));
  auto meta = load_engine_meta(engine_meta_path(*root));
  // Stopping on an empty map also means choose_target has at least one version to offer.
  if (!meta || meta->downloads.empty())
    co_return fail("No engine versions downloaded yet. Run \"kivo-devtool download\" first.");

  auto target = choose_target(*meta, args.version);
  if (!target) co_return fail(std::move(target.error()));
  // Two layers: `target` is the Result, `*target` the optional inside it, `**target` the version
  // text.
  if (!*target) co_return 0;
  const std::string version = **target;
  if (meta->active && meta->active->version == version) {
    cli_outro(version + " is already the active version.");
    co_return 0;
  }

  auto downloaded = meta->downloads.find(version);
  // A missing host platform only warns, and activation goes on. A version absent from the
  // downloads gets no warning here and is left to activate_engine_version.
  if (downloaded != meta->downloads.end() && !downloaded->second.platforms.contains(k_host_platform)) {
    cli_log_warn("Version " + version + " does not include platform \"" + std::string(k_host_platform) +
                 "\". Native run may not work.");
  }
  auto activated = activate_engine_version(*root, version);
  if (!activated) co_return fail(std::move(activated.error()));
  cli_outro("Active engine version switched to " + version + ".");
  co_return 0;
}

}  // namespace kivo::cli
