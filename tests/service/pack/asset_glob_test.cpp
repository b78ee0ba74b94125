#include "service/pack/asset_glob.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(AssetGlob, MatchesWholeRelativePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"sprites/*.png", "sprites/a.png", true},
      {"sprites/*.png", "sprites/sub/b.png", false},
      {"sprites/**/*.png", "sprites/a.png", true},
      {"sprites/**/*.png", "sprites/sub/deeper/b.png", true},
      {"**", "a/b/c", true},
      {"**/.keep", ".keep", true},
      {"?.png", "a.png", true},
      {"?.png", "ab.png", false},
      {"?.png", "é.png", true},
      {"[a-c].png", "b.png", true},
      {"[!a-c].png", "b.png", false},
      {"[!a-c].png", "d.png", true},
      {"{bg,fg}/*.jpg", "fg/x.jpg", true},
      {"{bg,fg}/*.jpg", "mg/x.jpg", false},
      {"{a,b{c,d}}.txt", "bd.txt", true},
      {"*.PNG", "a.png", false},
      {"*.png", "a.png.bak", false},
      {"a{b.txt", "a{b.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(AssetGlob, NormalisesAndTellsHiddenAndGlobPatterns) {
  EXPECT_EQ(normalize_glob("././sprites\\*.png"), "sprites/*.png");
  EXPECT_TRUE(glob_admits_hidden("**/.keep"));
  EXPECT_FALSE(glob_admits_hidden("./sprites/../*.png"));
  EXPECT_TRUE(is_glob_pattern("a{b"));
  EXPECT_FALSE(is_glob_pattern("bg/sky.png"));
}

}  // namespace
}  // namespace kivo
