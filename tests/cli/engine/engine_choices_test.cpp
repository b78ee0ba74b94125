/*
 * Checks the helpers behind the engine commands' questions on hand-made data, with no server and
 * no files. Version options are built in two steps: versions_by_publication fixes the order, and
 * build_version_options turns that order into labels and hints, so a position in one list is valid
 * in the other. The platform helpers work on a plain list of ids and on indices into it. The last
 * test compares recorded digests with listed ones.
 */
#include "cli/commands/engine_choices.hpp"

#include <gtest/gtest.h>

#include "service/platform.hpp"

namespace kivo::cli {
namespace {

// Fills in publication times only. The versions have no assets, which the option helpers under
// test do not need.
ChannelInfo channel_of(std::initializer_list<std::pair<const char*, const char*>> versions, std::string latest) {
  ChannelInfo info;
  info.latest = std::move(latest);
  for (const auto& [v, published] : versions) info.versions[v].published_at = published;
  return info;
}

std::vector<std::string> labels(const std::vector<SelectOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.label);
  return out;
}

TEST(VersionOptions, FollowPublicationTimeAndMarkTheLatest) {
  auto info = channel_of({{"1.10.0", "2024-01-05T00:00:00Z"},
                          {"1.2.0", "2024-02-01T00:00:00Z"},
                          {"1.3.0", "2024-01-05T00:00:00Z"},
                          {"0.1.0", "short"},
                          {"0.2.0", "2024-01-0\xc3\xa9xyz"}},
                         "1.10.0");
  // 's' sorts above '2', so "short" comes first, and the byte 0xc3 sorts above '5', so 0.2.0 comes
  // before the two versions of 2024-01-05.
  auto versions = versions_by_publication(info);
  auto options = build_version_options(versions, info);
  // Byte-wise descending; equal times keep the ascending version order.
  EXPECT_EQ(labels(options), (std::vector<std::string>{"0.1.0", "1.2.0", "0.2.0", "1.10.0", "1.3.0"}));
  EXPECT_EQ(options[0].hint, "short");
  EXPECT_EQ(options[1].hint, "2024-02-01");
  EXPECT_EQ(options[2].hint, "2024-01-0\xc3\xa9xyz");  // byte 10 is inside a character: the whole text
  EXPECT_EQ(options[3].hint, "2024-01-05 · latest");
  EXPECT_EQ(options[4].hint, "2024-01-05");
  EXPECT_EQ(position_of_version(versions, "1.10.0"), 3u);
  EXPECT_EQ(position_of_version(versions, "9.9.9"), std::nullopt);
}

TEST(PlatformOptions, HintTheHostAndCollectInIndexOrder) {
  std::vector<std::string> ids{"android-aarch64", std::string(k_host_platform), "web-universal"};
  auto options = build_download_platform_options(ids);
  EXPECT_EQ(labels(options), ids);
  EXPECT_EQ(options[0].hint, "");
  EXPECT_EQ(options[1].hint, "current platform");
  EXPECT_EQ(find_host_platform_position(ids), 1u);
  EXPECT_EQ(find_host_platform_position({"web-universal"}), std::nullopt);
  // The result follows the order of the indices passed, not that of the ids: 2 then 0 gives the
  // web build first.
  EXPECT_EQ(collect_selected_platforms(ids, {2, 0}), (std::vector<std::string>{"web-universal", "android-aarch64"}));
  EXPECT_EQ(join_comma({"a", "", "b"}), "a, , b");
}

TEST(AllPlatformsCurrent, NeedsEveryDigestToMatch) {
  DownloadedVersion downloaded;
  downloaded.platforms["web-universal"] = {"abc", "t"};
  downloaded.platforms["linux-amd64"] = {"def", "t"};
  VersionEntry entry;
  entry.assets["web-universal"] = {"u", "abc", 1};
  entry.assets["linux-amd64"] = {"u", "DEF", 1};
  entry.assets["windows-amd64"] = {"u", "x", 1};
  // An empty request has nothing that could differ, so it counts as current.
  EXPECT_TRUE(all_platforms_current({}, downloaded, entry));
  EXPECT_TRUE(all_platforms_current({"web-universal"}, downloaded, entry));
  EXPECT_FALSE(all_platforms_current({"web-universal", "linux-amd64"}, downloaded, entry));  // case differs
  EXPECT_FALSE(all_platforms_current({"windows-amd64"}, downloaded, entry));                 // not downloaded
  EXPECT_FALSE(all_platforms_current({"macos-amd64"}, downloaded, entry));                   // no asset
}

}  // namespace
}  // namespace kivo::cli
