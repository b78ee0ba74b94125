#pragma once

// What the window knows of the running debug session and its engine. Changed
// only by `apply`, which reports whether anything changed.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

namespace debug_event {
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
struct EngineExited {};
struct NodeTree {
  EngineNode root;
};
}  // namespace debug_event

using DebugEvent = std::variant<debug_event::SessionStarted, debug_event::EngineConnected, debug_event::EngineReady,
                                debug_event::EngineLog, debug_event::EngineExited, debug_event::NodeTree>;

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
  std::optional<EngineNode> tree;
  std::deque<EngineLogEntry> logs;  // oldest first, at most k_engine_log_capacity
  std::uint64_t last_log_seq = 0;
  std::optional<std::string> page_url;
  std::optional<std::string> endpoint_url;
  DebugStatus status;

  // Apply one event; false only for a log entry that was not newer than the last kept one.
  bool apply(DebugEvent event);
};

}  // namespace kivo::gui
