/*
 * Turns the user's settings into JSON text and back. Loading builds the path, reads the file and
 * parses it into a struct that starts from its defaults, and a failure at any step yields plain
 * defaults rather than an error. Saving reports its failures instead, and builds the whole
 * document before touching the disk. Keys the parser doesn't know are skipped and not kept, so a
 * load followed by a save drops them.
 */
#include "service/settings.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/text.hpp"

namespace kivo {
namespace {

// Indexed by the enum's value, so the order must match ThemeSetting and the list given to
// read_variant in parse_config: "oneDark" sits at 4, as one_dark = 4.
constexpr std::array<const char*, 5> k_theme_names = {"system", "light", "dark", "solarizedLight", "oneDark"};
constexpr std::array<const char*, 2> k_locale_names = {"zhCn", "enUs"};

Result<DevtoolGlobalConfig> parse_config(std::string_view text) {
  // A key absent from the text leaves its member at the default set here.
  DevtoolGlobalConfig c;
  json::Fields seen;
  auto st = json::read_document(text, [&](json::Reader& r) {
    return r.read_object("struct DevtoolGlobalConfig", [&](std::string_view key) -> Status {
      bool known = key == "recentProjects" || key == "theme" || key == "locale" || key == "managedNodeVersion" ||
                   key == "preferredEditor";
      // Skipped before the mark below, so unknown keys never enter `seen`.
      if (!known) return r.skip_value();
      if (auto d = seen.mark(r, key); !d) return d;
      if (key == "recentProjects") {
        c.recent_projects.clear();
        return r.read_array("a sequence", [&]() -> Status {
          auto s = r.read_string();
          if (!s) return std::unexpected(s.error());
          c.recent_projects.emplace_back(std::move(*s));
          return {};
        });
      }
      if (key == "theme" || key == "locale") {
        // The result is cast straight to the enum, so each list must keep the enumerators' order.
        auto v = key == "theme" ? r.read_variant({"system", "light", "dark", "solarizedLight", "oneDark"})
                                : r.read_variant({"zhCn", "enUs"});
        if (!v) return std::unexpected(v.error());
        if (key == "theme")
          c.theme = static_cast<ThemeSetting>(*v);
        else
          c.locale = static_cast<Locale>(*v);
        return {};
      }
      auto s = r.read_optional_string();
      if (!s) return std::unexpected(s.error());
      (key == "managedNodeVersion" ? c.managed_node_version : c.preferred_editor) = std::move(*s);
      return {};
    });
  });
  if (!st) return std::unexpected(st.error());
  return c;
}

// An absent value is written as null, so its key still appears in the file.
json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

const char* theme_setting_name(ThemeSetting theme) {
  return k_theme_names[static_cast<std::size_t>(theme)];
}

const char* locale_name(Locale locale) { return k_locale_names[static_cast<std::size_t>(locale)]; }

Result<fs::path> user_dir() {
  auto home = home_dir();
  if (!home) return fail(k_no_home_message);
  return *home / ".kivo";
}

Result<fs::path> global_config_path() {
  auto dir = user_dir();
  if (!dir) return dir;
  return *dir / "devtool.json";
}

DevtoolGlobalConfig load_global_config() {
  auto path = global_config_path();
  if (!path) return {};
  std::error_code ec;
  // With `ec` given, a failed lookup returns false instead of throwing.
  if (!fs::is_regular_file(*path, ec)) return {};
  auto text = read_file_utf8(*path);
  if (!text) return {};
  auto config = parse_config(*text);
  if (!config) return {};
  return std::move(*config);
}

Status save_global_config(const DevtoolGlobalConfig& c) {
  auto path = global_config_path();
  if (!path) return std::unexpected(path.error());
  json::Value recent = json::Value::array();
  for (const auto& p : c.recent_projects) {
    const auto& text = p.native();
    // One bad path fails the whole save, before the existing file is replaced.
    if (!is_valid_utf8(text)) return fail("path contains invalid UTF-8 characters");
    recent.push_back(text);
  }
  json::Value doc = json::Value::object();
  doc["recentProjects"] = std::move(recent);
  doc["theme"] = theme_setting_name(c.theme);
  doc["locale"] = locale_name(c.locale);
  doc["managedNodeVersion"] = optional_text(c.managed_node_version);
  doc["preferredEditor"] = optional_text(c.preferred_editor);
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // A folder that already exists is no error here.
  if (ec) return fail(ec);
  return write_file_atomic(*path, json::to_pretty(doc));
}

}  // namespace kivo
