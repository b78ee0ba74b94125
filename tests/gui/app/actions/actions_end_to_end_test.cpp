// The actions over the real services, without fakes: an attach session that the
// fake engine joins, and a pack of a fixture project.

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "gui/app/devtool_app.hpp"
#include "gui/support/app_harness.hpp"
#include "service/util/base64.hpp"
#include "support/engine_project.hpp"
#include "support/pack_project.hpp"

namespace kivo::gui {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;

// The smallest lossless WebP: one transparent pixel.
const std::string k_webp("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0", 34);

TEST(ActionsEndToEnd, AttachSessionWithTheFakeEngine) {
  AppHarness h;
  auto project = h.make_project("game");
  auto& app = h.start();
  app.open_project(project);
  ASSERT_TRUE(h.settle());

  app.debug.mode = DebugSessionMode::attach;
  app.on_start_debug_click();
  // The session and its first event come by separate ways: wait for both.
  ASSERT_TRUE(h.drain_until([&] {
    return (app.debug.session != nullptr && app.debug.status.state == DebugStatus::State::listening) ||
           app.status_is_error;
  })) << app.status_text;
  // Attach sessions listen on a fixed port, which another program may hold.
  if (!app.debug.session && app.status_text.find("Address already in use") != std::string::npos)
    GTEST_SKIP() << "the attach port is taken: " << app.status_text;
  ASSERT_TRUE(app.debug.session) << app.status_text;
  ASSERT_EQ(app.debug.status.state, DebugStatus::State::listening);
  ASSERT_TRUE(app.debug.endpoint_url);

  json::Value replies = {{"engine:screenshot", {{"data", base64_encode(k_webp)}, {"width", 1}, {"height", 1},
                                                {"format", "webp"}}}};
  auto engine = kivo::test::start_fake_engine(*app.debug.endpoint_url, {"--fake-replies=" + replies.dump()});
  ASSERT_TRUE(h.drain_until([&] { return app.debug.status.state == DebugStatus::State::ready; }));

  app.eval_input->set_text_from_string("1 + 2");
  app.on_run_eval_click();
  app.on_refresh_tree_click();
  app.on_fetch_logs_click();
  app.on_screenshot_click();
  app.on_tree_node_click(2, false);
  ASSERT_TRUE(h.drain_until([&] {
    return app.debug.eval_result && app.debug.tree && app.debug.logs.size() == 2 && app.debug.screenshot_caption && app.debug.node_props;
  }));
  // The fake engine's eval answers with the request it received.
  auto echoed = json::Value::parse(*app.debug.eval_result);
  EXPECT_EQ(echoed["code"], "1 + 2");
  EXPECT_EQ(echoed["timeoutMs"], 5000);
  EXPECT_EQ(echoed["type"], "engine:eval");
  EXPECT_EQ(app.debug.tree->id, 1u);
  EXPECT_EQ(app.debug.tree->children.size(), 2u);
  EXPECT_EQ(app.debug.logs[1].message, "no device");
  EXPECT_EQ(*app.debug.screenshot_caption, "1x1 webp");
  EXPECT_EQ(std::string(app.debug.screenshot_bytes->begin(), app.debug.screenshot_bytes->end()), k_webp);
  EXPECT_EQ(json::Value::parse(*app.debug.node_props)["id"], 2);
  EXPECT_EQ(app.debug.selected_node, 2u);

  app.on_save_screenshot_click();
  EXPECT_TRUE(h.log().back().starts_with("success: Saved screenshot to " + (project / ".kivo/screenshots/shot-").string()));
  EXPECT_TRUE(h.log().back().ends_with(".webp"));

  app.stop_debug_session();
  EXPECT_EQ(app.debug.status.state, DebugStatus::State::stopped);
  (void)engine.wait();
}

TEST(ActionsEndToEnd, PackForLinuxEndsWithItsBanner) {
  AppHarness h;
  const fs::path project = h.root.path() / "game";
  kivo::test::write_pack_project(project, kivo::test::BuildTool::fake_yarn);
  kivo::test::write_fake_yarn(h.bin);
  kivo::test::ScopedEnv path_env("PATH", (h.bin.string() + ":/usr/local/bin:/usr/bin:/bin").c_str());
  auto& app = h.start();
  app.open_project(project);
  ASSERT_TRUE(h.settle());
  app.on_pack_target_card_click(PackTarget::desktop);
  app.on_pack_desktop_platform_option_click("linux-amd64");
  app.pack_compress = false;
  app.on_start_pack_click();
  ASSERT_TRUE(h.drain_until([&] { return !app.active_task_id(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(app.last_pack_output) << app.status_text;
  const fs::path out = *app.last_pack_output;
  EXPECT_EQ(out.parent_path(), project / ".kivo/release");
  EXPECT_TRUE(fs::is_directory(out));
  // The completion's banner line; the service's own lines come through the task pump beside it.
  ASSERT_TRUE(h.drain_until([&] {
    auto log = h.log();
    return std::find(log.begin(), log.end(), "success: Pack complete: " + out.string()) != log.end();
  }));
  auto log = h.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "success: Packaging complete: " + out.string()), log.end());
}

}  // namespace
}  // namespace kivo::gui
