/*
 * Feeds events to the debug, engine and project states and checks the fields left behind. Each
 * state changes through apply(), so a test is a sequence of events followed by a look at the
 * result, with no window or running engine involved. Much of the checking is about what an event
 * must leave alone, such as the page's own choices when the engine exits or the manifest after a
 * failed fetch.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "gui/app/debug_state.hpp"
#include "gui/app/engine_state.hpp"
#include "gui/app/project_state.hpp"

namespace kivo::gui {
namespace {

// Only the sequence number matters to these tests; the other fields are fixed filler.
debug_page_event::EngineLog log_entry(std::uint64_t seq) { return {EngineLogEntry{seq, "info", "t", "m", 7}}; }

TEST(DebugStateReducer, EventTable) {
  using S = DebugStatus::State;
  // Each case starts from a fresh state. results holds one apply() return value per event, and the
  // remaining fields describe the state after the last one.
  struct Case {
    const char* name;
    std::vector<DebugPageEvent> events;
    std::vector<bool> results;
    S status;
    std::uint16_t port;
    std::vector<std::uint64_t> seqs;
    std::uint64_t last_seq;
  };
  // A log entry is kept only if its number is above last_log_seq, which starts at 0: for 5, 3, 6
  // the 3 is refused, and 0 can never pass. A session start clears the logs and puts the mark back
  // to 0, so 2 is accepted after 9. The port is held while listening and returns to 0 on
  // connection. An exit returns true even if there was nothing to clear.
  const Case cases[] = {
      {"log out of order", {log_entry(5), log_entry(3), log_entry(6)}, {true, false, true}, S::stopped, 0, {5, 6}, 6},
      {"seq 0 never kept", {log_entry(0)}, {false}, S::stopped, 0, {}, 0},
      {"equal seq dropped", {log_entry(4), log_entry(4)}, {true, false}, S::stopped, 0, {4}, 4},
      {"session restarts numbering",
       {log_entry(9), debug_page_event::SessionStarted{6321, std::nullopt, std::nullopt}, log_entry(2), log_entry(0)},
       {true, true, true, false},
       S::listening,
       6321,
       {2},
       2},
      {"connected after ready stays ready",
       {debug_page_event::EngineReady{}, debug_page_event::EngineConnected{}},
       {true, true},
       S::ready,
       0,
       {},
       0},
      {"connected from listening",
       {debug_page_event::SessionStarted{1, std::nullopt, std::nullopt}, debug_page_event::EngineConnected{}},
       {true, true},
       S::connected,
       0,
       {},
       0},
      {"connected from stopped", {debug_page_event::EngineConnected{}}, {true}, S::connected, 0, {}, 0},
      {"exited with nothing held", {debug_page_event::EngineExited{}}, {true}, S::stopped, 0, {}, 0},
      {"exited resets", {debug_page_event::EngineReady{}, log_entry(3), debug_page_event::EngineExited{}}, {true, true, true},
       S::stopped, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebugState state;
    std::vector<bool> results;
    // The event is copied out of the const table so that apply() can be given one to move from.
    for (auto e : c.events) results.push_back(state.apply(std::move(e)));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(state.status.state, c.status);
    EXPECT_EQ(state.status.port, c.port);
    std::vector<std::uint64_t> seqs;
    for (const auto& l : state.logs) seqs.push_back(l.seq);
    EXPECT_EQ(seqs, c.seqs);
    EXPECT_EQ(state.last_log_seq, c.last_seq);
  }
}

TEST(DebugStateReducer, SessionStartKeepsTreeAndReplacesUrls) {
  DebugState state;
  // The tree is set before any session starts, so finding it afterwards shows that a start does
  // not clear it.
  state.apply(debug_page_event::NodeTree{EngineNode{1, "Stage", "root", true, {EngineNode{2, "Sprite", "a", false, {}}}}});
  state.apply(debug_page_event::SessionStarted{7, "http://127.0.0.1:6320/", std::nullopt});
  ASSERT_TRUE(state.tree);
  EXPECT_EQ(state.tree->children.size(), 1u);
  EXPECT_EQ(state.page_url, "http://127.0.0.1:6320/");
  // A start replaces both addresses, even with nothing: the page address from the first start is
  // gone because this one brings none.
  state.apply(debug_page_event::SessionStarted{8, std::nullopt, "ws://127.0.0.1:8/"});
  EXPECT_FALSE(state.page_url);
  EXPECT_EQ(state.endpoint_url, "ws://127.0.0.1:8/");
  state.apply(debug_page_event::EngineExited{});
  EXPECT_FALSE(state.tree);
  EXPECT_FALSE(state.endpoint_url);
}

// The engine's exit clears what the engine told and the session, never the page's own choices
// and answers nor the generation; the end of a held session also drops the node selection.
TEST(DebugStateReducer, ExitAndEndKeepThePageChoices) {
  // The same events run twice and differ only in the last one, so the two endings can be compared
  // field by field.
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "session ended" : "engine exited");
    DebugState state;
    state.apply(debug_page_event::ModeChosen{DebugSessionMode::attach});
    state.apply(debug_page_event::HeadlessToggled{});
    // Accounts for the generation of 1 expected below, which neither ending may change.
    state.apply(debug_page_event::Superseded{});
    state.apply(debug_page_event::SessionStarted{6321, std::nullopt, "ws://127.0.0.1:6321/"});
    state.apply(debug_page_event::EvalAnswered{"2"});
    state.apply(debug_page_event::ScreenshotTaken{{1, 2, 3}, "1x1 webp"});
    // Two clicks leave node 4 both selected and expanded. The checks need both, because expansion
    // survives either ending while the selection is lost when the session ends.
    state.apply(debug_page_event::NodeClicked{4, true});
    state.apply(debug_page_event::NodeClicked{4, true});
    state.apply(debug_page_event::PropsAnswered{"{}"});
    if (ended) {
      state.apply(debug_page_event::SessionEnded{});
    } else {
      state.apply(debug_page_event::EngineExited{});
    }

    EXPECT_EQ(state.status.state, DebugStatus::State::stopped);
    EXPECT_FALSE(state.endpoint_url);
    EXPECT_FALSE(state.session);
    EXPECT_EQ(state.generation, 1u);
    EXPECT_EQ(state.mode, DebugSessionMode::attach);
    EXPECT_TRUE(state.headless);
    EXPECT_EQ(state.eval_result, "2");
    EXPECT_EQ(state.screenshot_caption, "1x1 webp");
    ASSERT_TRUE(state.screenshot_image);
    EXPECT_EQ(*state.screenshot_image, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(state.screenshot_bytes, *state.screenshot_image);
    EXPECT_EQ(state.expanded_nodes, std::set<std::uint32_t>{4});
    // The properties share the fate of the selection they belong to: both stay after an engine
    // exit and both go after a session end.
    EXPECT_EQ(state.selected_node.has_value(), !ended);
    EXPECT_EQ(state.node_props.has_value(), !ended);
  }
}

TEST(DebugStateReducer, LogRingKeepsNewest2000) {
  DebugState state;
  // Numbering starts at 1 because an entry numbered 0 would be refused. With 2001 entries for 2000
  // places, number 1 is pushed out.
  for (std::uint64_t i = 1; i <= 2001; ++i) state.apply(log_entry(i));
  ASSERT_EQ(state.logs.size(), 2000u);
  EXPECT_EQ(state.logs.front().seq, 2u);
  EXPECT_EQ(state.logs.back().seq, 2001u);
}

TEST(DebugStateReducer, StatusTexts) {
  struct Case {
    DebugStatus status;
    const char* en;
    const char* zh;
  };
  // The port shows up in the text only while listening.
  const Case cases[] = {
      {{DebugStatus::State::stopped, 0}, "Stopped", "会话已断开"},
      {{DebugStatus::State::listening, 6321}, "Listening :6321", "等待连接 :6321"},
      {{DebugStatus::State::connected, 0}, "Connected", "已连接"},
      {{DebugStatus::State::ready, 0}, "Ready", "已就绪"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_status_text(c.status, Locale::en_us), c.en);
    EXPECT_EQ(debug_status_text(c.status, Locale::zh_cn), c.zh);
  }
}

TEST(EngineStateReducer, EventTable) {
  VersionsJson manifest;
  manifest.schema_version = 2;
  manifest.channels["stable"].latest = "1.0.0";
  EngineState state;
  // These defaults hold before any event has been applied.
  EXPECT_EQ(state.config.channel, "stable");
  EXPECT_EQ(state.config.cdn_url, k_builtin_manifest_url);

  state.apply(engine_event::Failed{"first"});
  EXPECT_EQ(state.error, "first");
  // Busy raises the flag and clears the error. Either outcome, a fetched manifest or a failure,
  // lowers the flag again.
  state.apply(engine_event::Busy{});
  EXPECT_TRUE(state.busy);
  EXPECT_FALSE(state.error) << "busy clears an earlier error";
  state.apply(engine_event::ManifestFetched{manifest});
  EXPECT_FALSE(state.busy);
  ASSERT_TRUE(state.manifest);
  // A second round that fails, run while a manifest is already held, to see that the failure
  // touches only the flag and the error.
  state.apply(engine_event::Busy{});
  state.apply(engine_event::Failed{"offline"});
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(state.error, "offline");
  EXPECT_EQ(state.manifest, manifest) << "a failure keeps the fetched manifest";

  EngineConfig config;
  config.channel = "beta";
  // Applied while the error from the failed round is still set, so the last check can show that
  // loading a config or meta does not clear it.
  state.apply(engine_event::ConfigLoaded{config});
  EXPECT_EQ(state.config.channel, "beta");
  EngineMeta meta;
  meta.active = ActiveEngine{"1.0.0", "beta"};
  state.apply(engine_event::MetaLoaded{meta});
  EXPECT_EQ(state.meta, meta);
  EXPECT_EQ(state.error, "offline") << "config and meta leave the error";
}

TEST(ProjectStateReducer, LoadedKeepsAssetReport) {
  ProjectState state;
  EXPECT_FALSE(state.project_dir());
  MultiResReport report;
  report.variants_while_off = 3;
  // The report arrives before any project is loaded and has to outlast two loads, because a load
  // replaces the project and nothing else.
  state.apply(project_event::AssetReport{report});
  state.apply(project_event::Loaded{ProjectInfo{"/p/one", {}, std::nullopt, std::nullopt}});
  ASSERT_TRUE(state.project_dir());
  EXPECT_EQ(*state.project_dir(), "/p/one");
  state.apply(project_event::Loaded{ProjectInfo{"/p/two", {}, std::nullopt, std::nullopt}});
  EXPECT_EQ(*state.project_dir(), "/p/two");
  ASSERT_TRUE(state.asset_report);
  EXPECT_EQ(state.asset_report->variants_while_off, 3u);
}

}  // namespace
}  // namespace kivo::gui
