/*
 * Derives the channel, version and platform lists from the fetched manifest on every call, and
 * keeps no list of its own. The channel choice leads to a channel in the manifest, the version
 * choice to an entry of that channel, and that entry to its platforms. A choice that the manifest
 * lacks gives an empty list, not an error. The handlers change the choices or the open popup and
 * then notify.
 */
#include "gui/app/dialogs/download_choices.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kivo::gui {

namespace {

constexpr std::size_t k_max_rows = 12;

// The top two bits of a UTF-8 continuation byte are 10: 0xB7 & 0xC0 is 0x80, while the lead byte
// 0xC2 gives 0xC0.
bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// "2024-05-01T10:00:00Z" gives "2024-05-01", as the byte after the cut is 'T'. If that byte
// continued a character, the cut would leave broken UTF-8.
std::string date_part(const std::string& published_at) {
  // The date of an RFC 3339 time; a text that does not split there is shown whole.
  if (published_at.size() >= 10 &&
      (published_at.size() == 10 || !is_utf8_continuation(static_cast<unsigned char>(published_at[10])))) {
    return published_at.substr(0, 10);
  }
  return published_at;
}

// The result points into the manifest, so it must not be kept once another manifest is fetched.
const ChannelInfo* chosen_channel(const DevtoolApp& app) {
  if (!app.engine.manifest) return nullptr;
  auto it = app.engine.manifest->channels.find(app.download_channel);
  return it == app.engine.manifest->channels.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<DownloadVersionRow> download_version_rows(const ChannelInfo& channel) {
  std::vector<const std::pair<const std::string, VersionEntry>*> entries;
  for (const auto& entry : channel.versions) entries.push_back(&entry);
  // Times are compared as text, which matches time order as long as they share one format and
  // offset.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->second.published_at > b->second.published_at; });
  // Cut after the sort, so the oldest go. If the channel's latest is among them, no row is marked
  // as latest.
  if (entries.size() > k_max_rows) entries.resize(k_max_rows);
  std::vector<DownloadVersionRow> rows;
  for (const auto* entry : entries) {
    rows.push_back({entry->first, date_part(entry->second.published_at), entry->first == channel.latest});
  }
  return rows;
}

std::vector<std::string> download_channel_names(const DevtoolApp& app) {
  std::vector<std::string> names;
  if (app.engine.manifest) {
    for (const auto& [name, channel] : app.engine.manifest->channels) names.push_back(name);
  }
  return names;
}

std::vector<DownloadVersionRow> download_version_rows(const DevtoolApp& app) {
  const auto* channel = chosen_channel(app);
  return channel == nullptr ? std::vector<DownloadVersionRow>{} : download_version_rows(*channel);
}

std::vector<std::string> download_offered_platforms(const DevtoolApp& app) {
  std::vector<std::string> platforms;
  const auto* channel = chosen_channel(app);
  if (channel == nullptr || !app.download_version) return platforms;
  auto it = channel->versions.find(*app.download_version);
  if (it == channel->versions.end()) return platforms;
  for (const auto& [platform, asset] : it->second.assets) platforms.push_back(platform);
  return platforms;
}

std::string download_version_label(const DownloadVersionRow& row) {
  return row.is_latest ? fmt::format("{} ({}) · latest", row.version, row.published_date)
                       : fmt::format("{} ({})", row.version, row.published_date);
}

void on_download_channel_select_toggle(DevtoolApp& app) {
  app.open_popup = app.open_popup == popup::download_channel ? popup::none : popup::download_channel;
  app.notify();
}

void on_download_version_select_toggle(DevtoolApp& app) {
  app.open_popup = app.open_popup == popup::download_version ? popup::none : popup::download_version;
  app.notify();
}

void on_download_channel_option_click(DevtoolApp& app, std::string channel) {
  app.open_popup = popup::none;
  app.download_channel = std::move(channel);
  const auto* info = chosen_channel(app);
  // A version belongs to its channel, so the old pick is replaced by the new channel's latest, or
  // cleared when the channel is unknown.
  app.download_version = info == nullptr ? std::nullopt : std::optional<std::string>(info->latest);
  app.notify();
}

void on_download_version_option_click(DevtoolApp& app, std::string version) {
  app.download_version = std::move(version);
  app.open_popup = popup::none;
  app.notify();
}

void on_download_platform_toggle_click(DevtoolApp& app, std::string platform) {
  // `erase` returns how many it removed: 0 means the platform was not chosen, so it is added. The
  // text is moved only after that lookup.
  if (!app.download_platforms.erase(platform)) app.download_platforms.insert(std::move(platform));
  app.notify();
}

}  // namespace kivo::gui
