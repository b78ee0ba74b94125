#include "service/project/multires.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "service/task.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
// function that returns one. After a failed scan the caller gets an empty list and goes on to its
// own comparison.
std::vector<MultiResFinding> scan_lines(const TempDir& dir) {
  auto report = scan_multi_res_assets(dir.path());
  EXPECT_TRUE(report) << report.error().full();
  return report ? multi_res_finding_lines(*report) : std::vector<MultiResFinding>{};
}

TEST(MultiResScan, NoAssetsOrNoVariantsGiveAnEmptyReport) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto"})");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, MultiResReport{});

  // None of these names is a variant: the first has no tag, the second lacks the x after its
  // number, and the third has nothing before the @.
  dir.write("assets/ui/btn.png", "");
  dir.write("assets/a@2.png", "");
  dir.write("assets/.@2x", "");
  report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  // Without variants the mode stays unset although index.json says auto, and the default scales
  // 1.5 and 2 are not reported as unmatched.
  EXPECT_FALSE(report->mode.has_value());
  EXPECT_FALSE(report->has_findings());
  EXPECT_TRUE(multi_res_finding_lines(*report).empty());
}

TEST(MultiResScan, RecognisesVariantNamesAndTheirBasePaths) {
  TempDir dir;
  const char* variants[] = {"ui/btn@2x.png", "bg@1.5X.jpg", "hero@2x", "sub/dir/a@10.25x.webp", "me@home@3x.png"};
  // Near misses: a decimal point needs digits on both sides and may occur once, the value must be
  // above zero, signs and exponents are refused, and the tag must stand directly before the last
  // extension.
  const char* others[] = {"a@2.x.png", "a@.5x.png", "a@1.2.3x.png", "a@0x.png", "a@0.0x.png", "a@x.png",
                          "a@2.png",   "a@2x.png.bak", "a@+2x.png",  "a@1e2x.png", ".@2x", "plain.png"};
  for (auto* v : variants) dir.write(fs::path("assets") / v, "");
  for (auto* o : others) dir.write(fs::path("assets") / o, "");
  // No index.json: the mode is off, and every variant lacks its base.
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->mode.has_value());
  EXPECT_EQ(*report->mode, MultiResMode::off());
  EXPECT_EQ(report->variants_while_off, 5u);
  auto missing = report->variants_without_base;
  // Sorting keeps the comparison independent of the order in which the folders are walked.
  std::sort(missing.begin(), missing.end(), [](auto& a, auto& b) { return a.variant < b.variant; });
  EXPECT_EQ(missing, (std::vector<VariantWithoutBase>{{"bg@1.5X.jpg", "bg.jpg"},
                                                      {"hero@2x", "hero"},
                                                      {"me@home@3x.png", "me@home.png"},
                                                      {"sub/dir/a@10.25x.webp", "sub/dir/a.webp"},
                                                      {"ui/btn@2x.png", "ui/btn.png"}}));
}

TEST(MultiResScan, DeclaredScaleWithoutVariantIsReported) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto"})");
  dir.write("assets/ui/btn.png", "");
  dir.write("assets/ui/btn@2x.png", "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->mode, MultiResMode::automatic());
  EXPECT_EQ(report->unmatched_declared_scales, (std::vector<double>{1.5}));
  EXPECT_EQ(multi_res_finding_lines(*report),
            (std::vector<MultiResFinding>{
                {LogLevel::info,
                 "multiResAssetScales declares 1.5, but no variant file uses it. Every asset will make one extra "
                 "failed read for each."}}));
}

TEST(MultiResScan, UntriedScaleAndMissingBaseInOrder) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto"})");
  dir.write("assets/hero@3x.png", "");
  // One file causes all three findings: 3 is outside the default scales, neither default has a
  // file, and hero.png does not exist. The order is fixed: untried scales, unmatched declared
  // scales, missing bases.
  EXPECT_EQ(scan_lines(dir),
            (std::vector<MultiResFinding>{
                {LogLevel::warn,
                 "Scale 3 is not tried by the engine (1 file, e.g. hero@3x.png): add it to multiResAssetScales in "
                 "index.json to use them"},
                {LogLevel::info,
                 "multiResAssetScales declares 1.5, 2, but no variant file uses them. Every asset will make one extra "
                 "failed read for each."},
                {LogLevel::warn,
                 "No base asset for 1 variant file, so nothing can reference it:\n  hero@3x.png (expected hero.png)"}}));
}

TEST(MultiResScan, VariantsWhileOff) {
  // All of these mean off: no file, text that does not parse, a root that is not an object, a
  // missing key, a boolean, and "Auto", because the value is case-sensitive.
  const char* indexes[] = {nullptr, R"({})", R"({"multiResAssets": "off"})", R"({"multiResAssets": "Auto"})",
                           R"({"multiResAssets": true})", "not json", "[1]"};
  for (auto* index : indexes) {
    SCOPED_TRACE(index ? index : "no index.json");
    TempDir dir;
    if (index) dir.write("index.json", index);
    dir.write("assets/a.png", "");
    dir.write("assets/a@2x.png", "");
    dir.write("assets/b@3x.png", "");
    dir.write("assets/c/d@1.5x.png", "");
    auto report = scan_multi_res_assets(dir.path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->mode, MultiResMode::off());
    EXPECT_EQ(report->variants_while_off, 3u);
    // While the mode is off, scales are not compared in either direction; the variant count and
    // the missing bases are still reported.
    EXPECT_TRUE(report->untried_scales.empty());
    EXPECT_TRUE(report->unmatched_declared_scales.empty());
    auto lines = multi_res_finding_lines(*report);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (MultiResFinding{LogLevel::warn,
                                         "Found 3 variant files, but multiResAssets is \"off\", so only the base "
                                         "assets are used.\nSet \"multiResAssets\": \"auto\" in index.json to use "
                                         "them."}));
    EXPECT_EQ(lines[1].level, LogLevel::warn);
    // The variants of b and c/d have no base. Only the heading is compared, so the order of the
    // files below it does not matter.
    EXPECT_EQ(lines[1].text.rfind("No base asset for 2 variant files, so nothing can reference them:\n", 0), 0u)
        << lines[1].text;
  }
}

TEST(MultiResScan, FixedScaleTriesOnlyItsScale) {
  TempDir dir;
  // A number as the mode forces that single scale and overrides the list: 3 is declared here, yet
  // its files are untried and it is not reported as unmatched.
  dir.write("index.json", R"({"multiResAssets": 2, "multiResAssetScales": [3]})");
  for (auto* name : {"a.png", "a@2x.png", "a@3x.png", "b.png", "b@3x.png", "b@1.50x.png"}) dir.write(fs::path("assets") / name, "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->mode, MultiResMode::fixed(2));
  ASSERT_EQ(report->untried_scales.size(), 2u);
  // Files are grouped by numeric value, lowest scale first, so 1.50 in a file name becomes 1.5
  // here while the message keeps the name as written.
  EXPECT_EQ(report->untried_scales[0].scale, 1.5);
  EXPECT_EQ(report->untried_scales[1].scale, 3);
  auto files = report->untried_scales[1].files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a@3x.png", "b@3x.png"}));
  EXPECT_TRUE(report->unmatched_declared_scales.empty());
  auto lines = multi_res_finding_lines(*report);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "Scale 1.5 is not tried by the engine (1 file, e.g. b@1.50x.png): multiResAssets forces scale 2");
  // Either 3x file may be the example, so only the text around the name is checked. The expected
  // ending is 32 characters long, and that number must change along with the wording.
  EXPECT_EQ(lines[1].text.rfind("Scale 3 is not tried by the engine (2 files, e.g. ", 0), 0u);
  EXPECT_EQ(lines[1].text.substr(lines[1].text.size() - 32), "): multiResAssets forces scale 2");
}

TEST(MultiResScan, ScaleOneIsNeverTried) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": [1, 2, "3", -2, 0]})");
  dir.write("assets/a.png", "");
  dir.write("assets/a@1x.png", "");
  auto lines = scan_lines(dir);
  EXPECT_EQ(lines, (std::vector<MultiResFinding>{
                       {LogLevel::warn,
                        "Scale 1 is not tried by the engine (1 file, e.g. a@1x.png): the base asset already covers "
                        "scale 1, so it is never used"},
                       {LogLevel::info,
                        "multiResAssetScales declares 2, but no variant file uses it. Every asset will make one extra "
                        "failed read for each."}}));
}

TEST(MultiResScan, UnmatchedDeclaredScalesKeepDuplicates) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": [2, 2, 3.0]})");
  dir.write("assets/a.png", "");
  dir.write("assets/a@3x.png", "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->unmatched_declared_scales, (std::vector<double>{2, 2}));
  EXPECT_TRUE(report->untried_scales.empty());
  auto lines = multi_res_finding_lines(*report);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("multiResAssetScales declares 2, 2, but no variant file uses them.", 0), 0u);
}

TEST(MultiResScan, EmptyDeclaredScalesLeaveEveryVariantUntried) {
  TempDir dir;
  // An explicit empty list is not replaced by the defaults 1.5 and 2. Nothing is tried, so the 2x
  // file is untried and no declared scale can be unmatched.
  dir.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": []})");
  dir.write("assets/a.png", "");
  dir.write("assets/a@2x.png", "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  ASSERT_EQ(report->untried_scales.size(), 1u);
  EXPECT_EQ(report->untried_scales[0], (UntriedScale{2, {"a@2x.png"}}));
  EXPECT_TRUE(report->unmatched_declared_scales.empty());
}

TEST(MultiResScan, BaseIsLookedUpBesideTheVariantInsideAssets) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": [2]})");
  dir.write("assets/x/y/img@2x.png", "");
  dir.write("x/y/img.png", "");  // beside the project root, not inside assets
  dir.write("assets/img.png", "");  // wrong directory
  dir.write("assets/x/y/dirbase@2x.png", "");
  fs::create_directories(dir.path() / "assets/x/y/dirbase.png");  // a directory counts as existing
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  // Both paths are relative to assets, so x/y/img.png means assets/x/y/img.png and not the file of
  // that path under the project root.
  EXPECT_EQ(report->variants_without_base, (std::vector<VariantWithoutBase>{{"x/y/img@2x.png", "x/y/img.png"}}));
  EXPECT_TRUE(report->untried_scales.empty());
  EXPECT_TRUE(report->has_findings());
}

TEST(MultiResScan, CleanTreeHasNoFindings) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto"})");
  for (auto* name : {"ui/btn.png", "ui/btn@2x.png", "ui/btn@1.5x.png", "bg.jpg", "bg@2X.jpg"})
    dir.write(fs::path("assets") / name, "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->mode, MultiResMode::automatic());
  EXPECT_FALSE(report->has_findings());
  EXPECT_TRUE(multi_res_finding_lines(*report).empty());
}

TEST(MultiResScan, SymbolicLinksBelowAssetsAreIgnored) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": [2]})");
  dir.write("elsewhere/far@3x.png", "");
  dir.write("real.png", "");
  dir.write("assets/a.png", "");
  dir.write("assets/a@2x.png", "");
  // If either link were followed, its 3x file would be reported as untried, since only scale 2 is
  // declared, and as lacking a base.
  fs::create_symlink(dir.path() / "real.png", dir.path() / "assets/link@3x.png");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "assets/linked");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->has_findings());

  // The assets directory itself may be a link.
  TempDir other;
  other.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": [2]})");
  fs::create_directory_symlink(dir.path() / "elsewhere", other.path() / "assets");
  report = scan_multi_res_assets(other.path());
  ASSERT_TRUE(report);
  ASSERT_EQ(report->untried_scales.size(), 1u);
  EXPECT_EQ(report->untried_scales[0].files, (std::vector<std::string>{"far@3x.png"}));
}

TEST(MultiResScan, NamesThatAreNotUtf8AreReplaced) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto", "multiResAssetScales": [2]})");
  // The byte 0xFF cannot occur in UTF-8, so it is reported as U+FFFD, encoded as EF BF BD, in both
  // the variant and the base name. The hex escapes end correctly because @ and the dot are not hex
  // digits.
  dir.write("assets/b\xff@2x.png", "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->variants_without_base,
            (std::vector<VariantWithoutBase>{{"b\xEF\xBF\xBD@2x.png", "b\xEF\xBF\xBD.png"}}));
}

// A folder that cannot be listed fails the whole scan instead of being skipped. The exit codes
// keep the outcomes apart: 0 for the expected error, 1 for a scan that succeeded, 2 if root could
// not be given up. The message is matched as a regular expression, so dots in the path match any
// character. It goes to stderr, which is unbuffered, because _Exit need not flush streams.
TEST(MultiResScan, UnreadableDirectoryFailsTheScan) {
  TempDir dir;
  dir.write("assets/a@2x.png", "");
  dir.write("assets/locked/b@2x.png", "");
  // This has to follow the writes above, since nothing can be created in the folder once its
  // permissions are gone.
  fs::permissions(dir.path() / "assets/locked", fs::perms::none);
  const std::string expected =
      "IO error for operation on " + (dir.path() / "assets/locked").string() + ": Permission denied";
  // Permission bits do not stop the superuser, so the scan runs in a child that gives up root.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
        auto report = scan_multi_res_assets(dir.path());
        std::fputs(report ? "scan succeeded" : report.error().full().c_str(), stderr);
        std::_Exit(report ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "^" + expected + "$");
}

TEST(MultiResReportFindings, SendsLogEventsWithTheTaskId) {
  TempDir dir;
  dir.write("index.json", R"({"multiResAssets": "auto"})");
  dir.write("assets/hero@3x.png", "");
  auto report = scan_multi_res_assets(dir.path());
  ASSERT_TRUE(report);
  auto [tx, rx] = event_channel();
  std::optional<EventSender> sender(tx);
  report_multi_res_findings(*report, 42, sender);
  report_multi_res_findings(MultiResReport{}, 42, sender);  // no findings: nothing sent
  report_multi_res_findings(*report, 42, std::nullopt);      // no sender: dropped
  std::vector<LogLevel> levels;
  while (auto event = rx.try_recv()) {
    auto* log = std::get_if<task_event::Log>(&*event);
    // get_if gives null for any other kind of event, so this must stop the test before log is
    // dereferenced.
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->task_id, 42u);
    levels.push_back(log->level);
  }
  // Exactly three levels also proves that the calls with an empty report and without a sender
  // added nothing to the channel.
  EXPECT_EQ(levels, (std::vector<LogLevel>{LogLevel::warn, LogLevel::info, LogLevel::warn}));
}

}  // namespace
}  // namespace kivo
