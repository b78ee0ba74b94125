// An action that runs as the active task ends with its own line only after every event its
// service sent: the status line and the drawer end on the action's word, not on the service's.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "app/actions/actions_fixture.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;
using test::ActionsFixture;

constexpr int k_burst = 300;

// A service's last moments: a burst of lines, the last of them its own closing word.
void report_burst(const TaskContext& ctx) {
  ctx.status("Cleaning up tmp-pack...");
  for (int i = 0; i < k_burst; ++i) ctx.log(LogLevel::info, fmt::format("step {}", i));
  ctx.log(LogLevel::info, "Service done.");
}

struct Case {
  const char* action;
  std::function<void(ActionsFixture&)> start;
  // For the services that wait for the test: report and answer.
  std::function<void(ActionsFixture&)> answer;
  std::string closing;  // the action's own last line, "level: text"
};

TEST(TaskCompletionOrder, EveryActionsClosingLineComesAfterItsServicesLastEvent) {
  const std::vector<Case> cases = {
      {"pack", [](ActionsFixture& f) { f.app().on_start_pack_click(); }, nullptr,
       "success: Packaging complete: /out/release/20250101"},
      {"download",
       [](ActionsFixture& f) {
         f.app().engine.manifest = VersionsJson{2, {}};
         f.app().download_version = "1.0.0";
         f.app().download_platforms = {"linux-amd64"};
         f.app().on_download_version_submit_click();
       },
       nullptr, "error: not used"},
      {"update", [](ActionsFixture& f) { f.app().on_update_engine_click(); },
       [](ActionsFixture& f) {
         f.until([&] { return f.fake->manifests.count() == 1; });
         f.fake->manifests.take().reply.send(VersionsJson{2, {{"stable", ChannelInfo{"1.0.0", {}}}}});
       },
       "error: not used"},
      {"dependencies", [](ActionsFixture& f) { f.app().on_install_dependencies_click(); }, nullptr,
       "success: Project dependencies installed."},
      {"create project",
       [](ActionsFixture& f) {
         f.app().new_project_name_input->set_text_from_string("second-game");
         f.app().new_project_parent_input->set_text_from_string(f.h.root.path().string());
         f.app().on_create_project_submit_click();
       },
       [](ActionsFixture& f) {
         f.until([&] { return f.fake->creations.count() == 1; });
         auto call = f.fake->creations.take();
         report_burst(call.args);
         call.reply.send(fail("Template download failed."));
       },
       "error: Template download failed."},
      {"node install", [](ActionsFixture& f) { f.app().on_install_managed_node_click(); },
       [](ActionsFixture& f) {
         f.until([&] { return f.fake->node_installs.count() == 1; });
         auto call = f.fake->node_installs.take();
         report_burst(call.args);
         call.reply.send(fail("Node.js download failed."));
       },
       "error: Node.js download failed."},
  };
  for (const Case& c : cases) {
    // The race it guards against is a matter of threads: a few rounds each.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.action, round));
      ActionsFixture f;
      f.open_project();
      f.fake->report = report_burst;
      f.fake->pack = [](const PackOptions&, const fs::path&, const TaskContext&) -> Result<fs::path> {
        return fs::path("/out/release/20250101");
      };
      c.start(f);
      const auto id = f.app().active_task_id();
      ASSERT_TRUE(id);
      if (c.answer) c.answer(f);
      f.until([&] { return !f.app().active_task_id(); });
      f.idle();
      const auto& lines = f.app().log_list->lines();
      ASSERT_GE(lines.size(), 2U);
      const LogLine& last = lines.back();
      EXPECT_EQ(std::string(log_level_word(last.level)) + ": " + last.text, c.closing);
      EXPECT_EQ(last.task_id, 0U);
      const LogLine& before = lines[lines.size() - 2];
      EXPECT_EQ(before.text, "Service done.");
      EXPECT_EQ(before.task_id, *id);
      EXPECT_EQ(f.app().status_text, last.text) << "the status line ends on the action's word";
    }
  }
}

}  // namespace
}  // namespace kivo::gui
