/*
 * Edits the engine section of kivo.json through a dialog. The opener reads the raw texts
 * leniently, so a missing or damaged section still opens a form with defaults. Save passes the
 * texts as typed to `save_engine_config`, and on success reads the configuration back from disk so
 * that the engine state and the download channel follow the file.
 */
#include "gui/app/dialogs/engine_config_actions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "gui/app/dialogs/config_dialog.hpp"
#include "service/engine/manifest.hpp"
#include "service/project/project_files.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"

namespace kivo::gui {

namespace {

// The section as plain texts for the form. An empty address or version means that the file gives
// none.
struct EngineFields {
  std::string channel = "stable";
  std::string cdn_url;
  std::string version;
};

// What the file says, member by member; anything unreadable keeps its default quietly.
EngineFields read_engine_fields(const std::filesystem::path& project) {
  EngineFields fields;
  auto text = read_file_utf8(project / "kivo.json");
  if (!text) return fields;
  auto root = json::parse(*text);
  if (!root || !root->is_object()) return fields;
  auto engine = root->find("engine");
  if (engine == root->end() || !engine->is_object()) return fields;
  // A missing key or a value of another type leaves `out` alone: "version": 3 keeps the version
  // empty.
  auto take = [&](const char* key, std::string& out) {
    if (auto it = engine->find(key); it != engine->end() && it->is_string()) out = it->get<std::string>();
  };
  take("channel", fields.channel);
  take("cdnUrl", fields.cdn_url);
  take("version", fields.version);
  return fields;
}

}  // namespace

// With manifest channels beta, dev and stable and the dialog on "nightly", the result is stable,
// dev, beta, nightly. `add` skips names already listed.
std::vector<std::string> engine_channel_options(const DevtoolApp& app) {
  std::vector<std::string> options{"stable", "dev"};
  auto add = [&](const std::string& name) {
    if (std::find(options.begin(), options.end(), name) == options.end()) options.push_back(name);
  };
  if (app.engine.manifest) {
    for (const auto& [name, channel] : app.engine.manifest->channels) add(name);
  }
  // Keeps the current value selectable even when the manifest is not loaded or does not list it.
  if (!app.engine_dialog.channel.empty()) add(app.engine_dialog.channel);
  return options;
}

void on_configure_engine_click(DevtoolApp& app) {
  const auto* dir = project_or_warn(app);
  if (dir == nullptr) return;
  auto fields = read_engine_fields(*dir);
  auto& s = app.engine_dialog;
  s.channel = fields.channel;
  s.cdn_url->set_text_from_string(fields.cdn_url);
  s.pinned_version->set_text_from_string(fields.version);
  // Opens the disclosure when either text is set, so that a value in force is not hidden.
  s.advanced_open = !fields.cdn_url.empty() || !fields.version.empty();
  show_config_dialog(app, DialogKind::engine_config, s.error);
}

void on_engine_channel_select_toggle(DevtoolApp& app) { app.toggle_popup(popup::engine_channel); }

void on_engine_config_channel_option_click(DevtoolApp& app, std::string channel) {
  pick_option(app, app.engine_dialog.channel, std::move(channel));
}

void on_engine_config_advanced_toggle(DevtoolApp& app) { flip(app, app.engine_dialog.advanced_open); }

void on_engine_config_save(DevtoolApp& app) {
  const auto* dir = app.project_dir();
  if (dir == nullptr) return;
  const auto project = *dir;
  auto& s = app.engine_dialog;
  auto saved = save_engine_config(project, s.channel, s.cdn_url->content(), s.pinned_version->content());
  // Capturing the local `project` by reference works because `end_config_save` calls this before
  // it returns and does not store it.
  end_config_save(app, project, saved, s.error, "Engine configuration (kivo.json) saved.", [&app, &project] {
    auto config = read_engine_config(project);
    // Must come before the next line, which moves `config` away.
    app.download_channel = config.channel;
    app.engine.apply(engine_event::ConfigLoaded{std::move(config)});
  });
}

}  // namespace kivo::gui
