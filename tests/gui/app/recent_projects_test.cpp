/*
 * Checks the rules of the recent projects list: when two paths name the same project, how a push
 * reorders and caps the list, and how a removal clears every match. Push and removal both use the
 * looser path comparison instead of plain text equality, and both return whether the list changed.
 */
#include "gui/app/recent_projects.hpp"

#include <gtest/gtest.h>

namespace kivo::gui {
namespace {

TEST(RecentProjects, SamePathByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Paths are compared component by component, so a doubled or trailing slash and a single dot
  // make no difference. A dot-dot is not resolved, letter case counts, and a relative path differs
  // from an absolute one.
  const Case cases[] = {
      {"/p/game", "/p/game/", true},   {"/p//game", "/p/game", true}, {"/p/./game", "/p/game", true},
      {"/p/x/../game", "/p/game", false}, {"/p/Game", "/p/game", false}, {"p/game", "/p/game", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_project_path(c.a, c.b), c.same);
  }
}

TEST(RecentProjects, PushMovesToFrontAndCaps) {
  DevtoolGlobalConfig config;
  // Counts down, so the list runs from /p/9 to /p/0. Pushing an eleventh entry to the front drops
  // /p/0 and leaves /p/1 last.
  for (int i = 9; i >= 0; --i) config.recent_projects.push_back("/p/" + std::to_string(i));
  EXPECT_TRUE(push_recent_project(config, "/p/new"));
  ASSERT_EQ(config.recent_projects.size(), 10u);
  EXPECT_EQ(config.recent_projects.front(), "/p/new");
  EXPECT_EQ(config.recent_projects.back(), "/p/1") << "the former tenth is gone";

  // Matches the stored /p/5, which is taken out as the new spelling goes in front, so the size
  // stays at 10.
  EXPECT_TRUE(push_recent_project(config, "/p/5/"));
  ASSERT_EQ(config.recent_projects.size(), 10u);
  EXPECT_EQ(config.recent_projects.front(), "/p/5/") << "the new text wins";
  // The return value goes by the text here: pushing the same spelling again changes nothing, while
  // /p/5 without the slash replaces the front entry and returns true.
  EXPECT_FALSE(push_recent_project(config, "/p/5/")) << "already first, as written";
  EXPECT_TRUE(push_recent_project(config, "/p/5")) << "the same project written otherwise";
  EXPECT_EQ(std::count_if(config.recent_projects.begin(), config.recent_projects.end(),
                          [](const auto& p) { return same_project_path(p, "/p/5"); }),
            1);
}

TEST(RecentProjects, RemoveEveryMatchKeepingOrder) {
  DevtoolGlobalConfig config;
  // Both /b/ and /b match the path to remove, and the two others keep their order.
  config.recent_projects = {"/a", "/b/", "/c", "/b"};
  EXPECT_TRUE(remove_recent_project(config, "/b"));
  EXPECT_EQ(config.recent_projects, (std::vector<std::filesystem::path>{"/a", "/c"}));
  EXPECT_FALSE(remove_recent_project(config, "/zzz"));
}

}  // namespace
}  // namespace kivo::gui
