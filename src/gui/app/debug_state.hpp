#pragma once

// What the window knows of the running debug session and its engine, and what
// the Debug page asked of it. Changed only by `apply`, which reports whether
// anything changed.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gui/app/enums.hpp"
#include "service/settings.hpp"

namespace kivo::gui {

// One engine log record; the window orders them by `seq` and keeps the rest whole.
struct EngineLogEntry {
  std::uint64_t seq = 0;
  std::string level;
  std::string target;
  std::string message;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const EngineLogEntry&) const = default;
};

// One node of the engine's node tree, with its children.
struct EngineNode {
  std::uint32_t id = 0;
  std::string type;
  std::string label;
  bool visible = true;
  std::vector<EngineNode> children;
  bool operator==(const EngineNode&) const = default;
};

class DebugSessionSlot;  // gui/app/service_slots.hpp

namespace debug_page_event {
struct SessionStarted {
  std::uint16_t port = 0;
  std::optional<std::string> page_url;      // web sessions
  std::optional<std::string> endpoint_url;  // attach sessions
};
struct EngineConnected {};
struct EngineReady {};
struct EngineLog {
  EngineLogEntry entry;
};
// The engine's side ended: the page forgets the session and what it showed of the engine.
struct EngineExited {};
struct NodeTree {
  EngineNode root;
};
// A start or stop: replies still on their way for the session before are dropped.
struct Superseded {};
struct SessionHeld {
  std::shared_ptr<DebugSessionSlot> session;
};
// The session the page held ended: as EngineExited, and the node selection goes too.
struct SessionEnded {};
struct EvalAnswered {
  std::string text;
};
struct PropsAnswered {
  std::string text;  // the node's properties as JSON text
};
struct ScreenshotTaken {
  std::vector<std::uint8_t> bytes;
  std::string caption;
};
// A click on a node row: it becomes the selection; a second click on a parent folds it open or shut.
struct NodeClicked {
  std::uint32_t id = 0;
  bool has_children = false;
};
struct ModeChosen {
  DebugSessionMode mode = DebugSessionMode::native;
};
struct HeadlessToggled {};
}  // namespace debug_page_event

using DebugPageEvent =
    std::variant<debug_page_event::SessionStarted, debug_page_event::EngineConnected, debug_page_event::EngineReady,
                 debug_page_event::EngineLog, debug_page_event::EngineExited, debug_page_event::NodeTree,
                 debug_page_event::Superseded, debug_page_event::SessionHeld, debug_page_event::SessionEnded,
                 debug_page_event::EvalAnswered, debug_page_event::PropsAnswered, debug_page_event::ScreenshotTaken,
                 debug_page_event::NodeClicked, debug_page_event::ModeChosen, debug_page_event::HeadlessToggled>;

// Where the session stands: stopped, listening on `port`, connected or ready.
struct DebugStatus {
  enum class State : std::uint8_t { stopped = 0, listening = 1, connected = 2, ready = 3 };
  State state = State::stopped;
  std::uint16_t port = 0;  // only while listening
  bool operator==(const DebugStatus&) const = default;
};

// The text the Debug page shows for `status` ("Listening :6321" / "等待连接 :6321").
std::string debug_status_text(const DebugStatus& status, Locale locale);

inline constexpr std::size_t k_engine_log_capacity = 2000;

struct DebugState {
  // What the engine told of itself; cleared when the engine exits.
  std::optional<EngineNode> tree;
  std::deque<EngineLogEntry> logs;  // oldest first, at most k_engine_log_capacity
  std::uint64_t last_log_seq = 0;
  std::optional<std::string> page_url;
  std::optional<std::string> endpoint_url;
  DebugStatus status;
  std::shared_ptr<DebugSessionSlot> session;
  // Counts starts and stops; a reply carries the one it was asked under.
  std::uint64_t generation = 0;

  // The page's choices and answers; they outlive a session.
  DebugSessionMode mode = DebugSessionMode::native;
  bool headless = false;
  std::optional<std::string> eval_result;
  std::optional<std::vector<std::uint8_t>> screenshot_bytes;
  std::optional<std::string> screenshot_caption;
  std::shared_ptr<const std::vector<std::uint8_t>> screenshot_image;  // the bytes the Debug page decodes
  std::optional<std::string> node_props;  // the selected node's properties as JSON text
  std::optional<std::uint32_t> selected_node;
  std::set<std::uint32_t> expanded_nodes;

  // Apply one event; false only for a log entry that was not newer than the last kept one.
  bool apply(DebugPageEvent event);
};

}  // namespace kivo::gui
