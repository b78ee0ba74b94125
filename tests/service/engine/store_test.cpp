/*
 * Checks the on-disk store of downloaded engines: the paths built under a project root, the
 * meta.json record, switching the active version, and the platform defaults derived from that
 * record. The record is written in one exact form and read back strictly, and a file that fails
 * the strict reading counts as absent. Activation builds on this, since it loads the record, looks
 * the version up among the downloads and saves the result, so an unreadable record looks the same
 * to it as none.
 */
#include "service/engine/store.hpp"

#include <gtest/gtest.h>

#include "service/platform.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Begins with the quote that closes the rejected segment, so an expected error is the text up to
// the opening quote, then the segment, then this.
constexpr std::string_view k_segment_rule =
    "\". Engine path segments may only contain letters, numbers, dot, underscore, plus, and hyphen.";

// Both segments become directory names, so separators are refused, and so are "." and ".."
// although a dot is an allowed character. The version is judged first: with bad:1 and bad:2
// together, the error names bad:1. A refused segment is echoed unchanged, even when it holds
// non-ASCII bytes.
TEST(EnginePlatformDir, ChecksVersionThenPlatformSegments) {
  fs::path root = "/projects/game";
  auto ok = engine_platform_dir(root, "1.2.0-beta+3", "macos-amd64");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, root / ".kivo/engine/1.2.0-beta+3/macos-amd64");
  EXPECT_EQ(engine_meta_path(root), root / ".kivo/engine/meta.json");

  struct Case {
    std::string version, platform, error;
  } cases[] = {
      {"..", "linux-amd64", "Invalid version \".." + std::string(k_segment_rule)},
      {"", "linux-amd64", "Invalid version \"" + std::string(k_segment_rule)},
      {"1/2", "linux-amd64", "Invalid version \"1/2" + std::string(k_segment_rule)},
      {"1 2", "linux-amd64", "Invalid version \"1 2" + std::string(k_segment_rule)},
      {"v\xc3\xa9", "linux-amd64", "Invalid version \"v\xc3\xa9" + std::string(k_segment_rule)},
      {"1.0.0", ".", "Invalid platform \"." + std::string(k_segment_rule)},
      {"1.0.0", "a\\b", "Invalid platform \"a\\b" + std::string(k_segment_rule)},
      {"bad:1", "bad:2", "Invalid version \"bad:1" + std::string(k_segment_rule)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " / " + c.platform);
    auto r = engine_platform_dir(root, c.version, c.platform);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), c.error);
  }
}

// Stricter about repeats than the versions manifest, where a later map key wins: here a version,
// platform or record key given twice rejects the whole file. Unknown keys are still ignored, and
// both top-level keys may be missing.
TEST(EngineMetaFile, LoadsStrictlyOrReadsAsAbsent) {
  TempDir dir;
  const char* full_downloads =
      R"({"1.0.0":{"channel":"stable","publishedAt":"2024-01-01","platforms":{"web-universal":{"sha256":"ab","downloadedAt":"t"}}}})";
  // downloads and active are compared only when present is true; in the rejected cases they are
  // just filler.
  struct Case {
    const char* name;
    std::string text;
    bool present;
    std::size_t downloads;
    bool active;
  } cases[] = {
      {"empty object", "{}", true, 0, false},
      {"null active", std::string(R"({"active":null,"downloads":)") + full_downloads + "}", true, 1, false},
      {"active and unknown keys", std::string(R"({"x":[1,{"y":2}],"active":{"version":"1.0.0","channel":"stable","z":1},"downloads":)") +
                                    full_downloads + "}",
       true, 1, true},
      {"platform without downloadedAt",
       R"({"downloads":{"1.0.0":{"channel":"s","publishedAt":"p","platforms":{"a":{"sha256":"x"}}}}})", false, 0, false},
      {"active without channel", R"({"active":{"version":"1"}})", false, 0, false},
      {"duplicate key", R"({"active":null,"active":null})", false, 0, false},
      {"version given twice",
       R"({"downloads":{"1":{"channel":"s","publishedAt":"p","platforms":{}},"1":{"channel":"t","publishedAt":"p","platforms":{}}}})",
       false, 0, false},
      {"platform given twice",
       R"({"downloads":{"1":{"channel":"s","publishedAt":"p","platforms":{"a":{"sha256":"x","downloadedAt":"t"},"a":{"sha256":"y","downloadedAt":"t"}}}}})",
       false, 0, false},
      {"key twice in a platform record",
       R"({"downloads":{"1":{"channel":"s","publishedAt":"p","platforms":{"a":{"sha256":"x","sha256":"y","downloadedAt":"t"}}}}})",
       false, 0, false},
      {"number for text", R"({"active":{"version":1,"channel":"s"}})", false, 0, false},
      {"array root", "[]", false, 0, false},
      {"trailing text", "{} x", false, 0, false},
      {"not json", "nope", false, 0, false},
      {"not utf-8", "{\"active\":\"\xff\"}", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case, so nothing carries over from the case before.
    auto path = dir.write("meta.json", c.text);
    auto meta = load_engine_meta(path);
    ASSERT_EQ(meta.has_value(), c.present);
    if (!meta) continue;
    EXPECT_EQ(meta->downloads.size(), c.downloads);
    EXPECT_EQ(meta->active.has_value(), c.active);
  }
  // A missing file and a path that is a directory both read as absent, with no separate error for
  // the caller to handle.
  EXPECT_FALSE(load_engine_meta(dir.path() / "missing.json"));
  EXPECT_FALSE(load_engine_meta(dir.path()));
}

TEST(EngineMetaFile, WritesTheExactFormAndReadsItBack) {
  TempDir dir;
  auto path = engine_meta_path(dir.path());
  // Nothing in this test creates .kivo/engine, so saving has to make the missing directories
  // itself.
  ASSERT_TRUE(save_engine_meta(path, EngineMeta{}));
  EXPECT_EQ(dir.read(path), "{\n  \"active\": null,\n  \"downloads\": {}\n}\n");

  EngineMeta meta;
  meta.active = ActiveEngine{"0.9.0", "beta"};
  DownloadedVersion v;
  v.channel = "beta";
  v.published_at = "2024-05-01T00:00:00Z";
  // Platforms and versions are inserted out of order on purpose. The expected text has linux-amd64
  // before web-universal and 0.10.0 before 0.9.0, which is plain string order, so the output does
  // not depend on the order of downloads.
  v.platforms["web-universal"] = {"BB", "2024-05-02T10:00:00.000Z"};
  v.platforms["linux-amd64"] = {"aa", "2024-05-02T10:00:00.000Z"};
  meta.downloads["0.9.0"] = v;
  DownloadedVersion w;
  w.channel = "stable\t\"x\"\x01";
  w.published_at = "p";
  meta.downloads["0.10.0"] = w;
  ASSERT_TRUE(save_engine_meta(path, meta));
  EXPECT_EQ(dir.read(path), R"({
  "active": {
    "version": "0.9.0",
    "channel": "beta"
  },
  "downloads": {
    "0.10.0": {
      "channel": "stable\t\"x\"\u0001",
      "publishedAt": "p",
      "platforms": {}
    },
    "0.9.0": {
      "channel": "beta",
      "publishedAt": "2024-05-01T00:00:00Z",
      "platforms": {
        "linux-amd64": {
          "sha256": "aa",
          "downloadedAt": "2024-05-02T10:00:00.000Z"
        },
        "web-universal": {
          "sha256": "BB",
          "downloadedAt": "2024-05-02T10:00:00.000Z"
        }
      }
    }
  }
}
)");
  // Reading back must restore the escaped channel and the digest's letter case exactly, since the
  // whole structures are compared.
  auto back = load_engine_meta(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, meta);
  // The record is replaced whole: nothing else is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// Goes through the states a project can be in: no record, an unreadable one, an empty one, and one
// that holds the version asked for.
TEST(ActivateEngineVersion, RequiresARecordedVersion) {
  TempDir dir;
  auto path = engine_meta_path(dir.path());
  const std::string no_downloads = "No engine versions downloaded yet. Run \"kivo-devtool download\" first.";

  auto none = activate_engine_version(dir.path(), "1.0.0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full(), no_downloads);

  // A corrupt record gives the same message as a missing one, and the failed call must not
  // overwrite it.
  dir.write(path, "{corrupt");
  auto corrupt = activate_engine_version(dir.path(), "1.0.0");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().full(), no_downloads);
  EXPECT_EQ(dir.read(path), "{corrupt");

  // A valid record without downloads gets the other message: the file exists, so it is the version
  // that is missing.
  ASSERT_TRUE(save_engine_meta(path, EngineMeta{}));
  auto empty = activate_engine_version(dir.path(), "1.0.0");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full(), "Version \"1.0.0\" is not downloaded.");

  EngineMeta meta;
  meta.active = ActiveEngine{"1.0.0", "stable"};
  meta.downloads["1.0.0"] = DownloadedVersion{"stable", "p", {}};
  meta.downloads["2.0.0-beta"] = DownloadedVersion{"beta", "q", {}};
  ASSERT_TRUE(save_engine_meta(path, meta));
  // The caller passes just a version. The channel comes from the download entry, so switching from
  // 1.0.0 to 2.0.0-beta also changes stable to beta.
  auto switched = activate_engine_version(dir.path(), "2.0.0-beta");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->active, (ActiveEngine{"2.0.0-beta", "beta"}));
  // Loaded again from disk, because the returned value alone would not show that the switch was
  // saved.
  EXPECT_EQ(load_engine_meta(path)->active, (ActiveEngine{"2.0.0-beta", "beta"}));
}

TEST(EngineStore, DefaultPlatformsAndExecutableNames) {
  const std::string host(k_host_platform);
  EngineMeta meta;
  EXPECT_EQ(default_download_platforms(meta), (std::vector<std::string>{host, "web-universal"}));
  // Two versions with different platforms show which one counts. With 1.0.0 active, windows-amd64
  // joins the list and web-universal is not repeated, while android-aarch64 from 2.0.0 stays out.
  meta.downloads["1.0.0"] = DownloadedVersion{"stable", "p", {{"windows-amd64", {}}, {"web-universal", {}}}};
  meta.downloads["2.0.0"] = DownloadedVersion{"stable", "p", {{"android-aarch64", {}}}};
  EXPECT_EQ(default_download_platforms(meta).size(), 2u);  // nothing active
  meta.active = ActiveEngine{"3.0.0", "stable"};
  EXPECT_EQ(default_download_platforms(meta).size(), 2u);  // active but not downloaded
  meta.active = ActiveEngine{"1.0.0", "stable"};
  std::vector<std::string> expected{host, "web-universal", "windows-amd64"};
  // The result is compared element by element, so the expected list is put into sorted order
  // first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(default_download_platforms(meta), expected);

  // Platforms without a command-line executable give no name, and so does an unknown one, instead
  // of a guess based on the prefix.
  struct Case {
    const char* platform;
    std::optional<std::string_view> name;
  } cases[] = {{"macos-amd64", "kivo"},   {"macos-aarch64", "kivo"}, {"linux-amd64", "kivo"},
               {"linux-aarch64", "kivo"}, {"windows-amd64", "kivo.exe"}, {"web-universal", std::nullopt},
               {"android-aarch64", std::nullopt}, {"plan9-mips", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(engine_executable_name(c.platform), c.name);
  }
}

}  // namespace
}  // namespace kivo
