#pragma once

// What the Download Engine Version dialog lists, derived from the loaded
// manifest and the three choices of DevtoolApp, and the handlers of its
// selects and platform toggles.

#include <string>
#include <vector>

#include "gui/app/devtool_app.hpp"
#include "service/engine/manifest.hpp"

namespace kivo::gui {

struct DownloadVersionRow {
  std::string version;
  std::string published_date;
  bool is_latest = false;
  bool operator==(const DownloadVersionRow&) const = default;
};

// At most 12 versions of `channel`, the most recently published first (stable for equal times).
std::vector<DownloadVersionRow> download_version_rows(const ChannelInfo& channel);
// The manifest's channel names in map order; empty without a manifest.
std::vector<std::string> download_channel_names(const DevtoolApp& app);
// The rows of the chosen channel; empty when the manifest lacks it.
std::vector<DownloadVersionRow> download_version_rows(const DevtoolApp& app);
// The platforms of the chosen version (any version of the channel, listed or not).
std::vector<std::string> download_offered_platforms(const DevtoolApp& app);
// "{version} ({date})", with " · latest" for the channel's latest.
std::string download_version_label(const DownloadVersionRow& row);

void on_download_channel_select_toggle(DevtoolApp& app);
void on_download_version_select_toggle(DevtoolApp& app);
void on_download_channel_option_click(DevtoolApp& app, std::string channel);
void on_download_version_option_click(DevtoolApp& app, std::string version);
void on_download_platform_toggle_click(DevtoolApp& app, std::string platform);

}  // namespace kivo::gui
