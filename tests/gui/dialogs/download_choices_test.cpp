/*
 * Checks the choice logic behind the download dialog without a window: which version rows a
 * channel yields and how channel, version and platform depend on one another. The first test feeds
 * hand-built channels straight to the row and label functions. The second puts a manifest into a
 * started app and drives the click handlers in sequence, so a step starts from whatever the
 * previous one left chosen or open.
 */
#include "gui/app/dialogs/download_choices.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/support/app_harness.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;

// Builds a version entry with one dummy asset per platform name. The time is stored as given, so a
// test can pass a short, empty or oddly encoded text.
VersionEntry published(std::string at, std::vector<std::string> platforms = {"linux-amd64"}) {
  VersionEntry e;
  e.published_at = std::move(at);
  for (auto& p : platforms) e.assets[p] = AssetInfo{"http://127.0.0.1/" + p, "00", 1};
  return e;
}

TEST(DownloadVersionRows, SortCapAndDateLabels) {
  ChannelInfo channel;
  channel.latest = "0.9.0";
  // Neither the version numbers nor the insertion order match the dates. Rows come newest first,
  // so 0.3.0 from March leads, while the latest mark stays with 0.9.0 in second place.
  channel.versions["0.9.0"] = published("2025-02-01T10:00:00Z");
  channel.versions["0.10.0"] = published("2025-01-01T10:00:00Z");
  channel.versions["0.3.0"] = published("2025-03-04T05:06:07Z");
  channel.versions["0.2.0"] = published("1999");
  channel.versions["0.1.0"] = published("");
  auto rows = download_version_rows(channel);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (DownloadVersionRow{"0.3.0", "2025-03-04", false}));
  EXPECT_EQ(rows[1], (DownloadVersionRow{"0.9.0", "2025-02-01", true}));
  EXPECT_EQ(rows[2], (DownloadVersionRow{"0.10.0", "2025-01-01", false}));
  EXPECT_EQ(download_version_label(rows[0]), "0.3.0 (2025-03-04)");
  EXPECT_EQ(download_version_label(rows[1]), "0.9.0 (2025-02-01) · latest");
  EXPECT_EQ(download_version_label(rows[3]), "0.2.0 (1999)");
  EXPECT_EQ(download_version_label(rows[4]), "0.1.0 ()");

  // Equal times keep the text order of the keys.
  ChannelInfo same;
  same.versions["0.9.0"] = published("2025-01-01T00:00:00Z");
  // As text, 0.10.0 comes before 0.9.0 because '1' is less than '9'.
  same.versions["0.10.0"] = published("2025-01-01T00:00:00Z");
  rows = download_version_rows(same);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].version, "0.10.0");

  // Fifteen versions: the twelve most recent.
  ChannelInfo many;
  // The day is padded to two digits so that text order equals date order. The newest twelve of
  // days 1 to 15 are 15 down to 4, hence 1.4.0 in the last row.
  for (int i = 1; i <= 15; ++i) many.versions[fmt::format("1.{}.0", i)] = published(fmt::format("2025-01-{:02}", i));
  rows = download_version_rows(many);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows.front().version, "1.15.0");
  EXPECT_EQ(rows.back().version, "1.4.0");
  EXPECT_EQ(rows.back().published_date, "2025-01-04");

  // A cut in the middle of a character shows the whole text.
  ChannelInfo wide;
  // Nine ASCII characters come before a two-byte one, so a cut after ten bytes would fall between
  // its two bytes.
  wide.versions["v"] = published("2025-01-0\xC3\xA9x");
  EXPECT_EQ(download_version_rows(wide)[0].published_date, "2025-01-0\xC3\xA9x");
}

TEST(DownloadChoices, ChannelSwitchPlatformsAndToggles) {
  AppHarness h;
  auto& app = h.start();
  EXPECT_TRUE(download_channel_names(app).empty());
  EXPECT_TRUE(download_version_rows(app).empty());

  VersionsJson manifest;
  manifest.channels["stable"].latest = "1.0.0";
  manifest.channels["stable"].versions["1.0.0"] = published("2025-01-01", {"linux-amd64", "windows-amd64"});
  manifest.channels["stable"].versions["0.9.0"] = published("2024-12-01", {"web"});
  manifest.channels["beta"].latest = "2.0.0-rc";  // not among its versions
  manifest.channels["beta"].versions["1.9.0"] = published("2025-02-01");
  app.engine.manifest = manifest;
  EXPECT_EQ(download_channel_names(app), (std::vector<std::string>{"beta", "stable"}));

  on_download_channel_select_toggle(app);
  EXPECT_EQ(app.open_popup, popup::download_channel);
  on_download_version_select_toggle(app);
  EXPECT_EQ(app.open_popup, popup::download_version);
  // Choosing a channel also selects its latest version and closes the list; the platforms offered
  // then follow from that version's assets.
  on_download_channel_option_click(app, "stable");
  EXPECT_EQ(app.open_popup, popup::none);
  EXPECT_EQ(app.download_version, "1.0.0");
  EXPECT_EQ(download_offered_platforms(app), (std::vector<std::string>{"linux-amd64", "windows-amd64"}));
  on_download_version_option_click(app, "0.9.0");
  EXPECT_EQ(download_offered_platforms(app), (std::vector<std::string>{"web"}));

  on_download_channel_option_click(app, "beta");
  EXPECT_EQ(app.download_version, "2.0.0-rc");
  EXPECT_TRUE(download_offered_platforms(app).empty()) << "latest without an entry offers nothing";
  on_download_channel_option_click(app, "nightly");
  EXPECT_FALSE(app.download_version);
  EXPECT_TRUE(download_version_rows(app).empty());

  // Two clicks on a platform must cancel out, so the set is compared with its earlier content, not
  // with an empty set.
  const auto before = app.download_platforms;
  app.open_popup = popup::download_version;
  on_download_platform_toggle_click(app, "web");
  EXPECT_TRUE(app.download_platforms.contains("web"));
  EXPECT_EQ(app.open_popup, popup::download_version) << "a toggle leaves the popup to the frame";
  on_download_platform_toggle_click(app, "web");
  EXPECT_EQ(app.download_platforms, before);
}

}  // namespace
}  // namespace kivo::gui
