#pragma once

// What a debug session reports while it runs, and its mode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/debug/records.hpp"
#include "service/util/queue.hpp"

namespace kivo {

// How a session reaches its engine.
enum class DebugMode { native, web, attach };
// "native", "web" or "attach".
std::string_view debug_mode_text(DebugMode mode);

namespace debug_event {
// The session is set up and listening.
struct SessionStarted {
  std::optional<std::string> page_url;      // web mode
  std::optional<std::string> endpoint_url;  // attach mode
  std::uint16_t port = 0;                   // the debug endpoint's bound port
  bool headless = false;
  DebugMode mode = DebugMode::native;
};
// An engine said "engine:hello".
struct EngineConnected {};
// The engine reported that it finished starting up.
struct EngineReady {};
// A node tree (made by the desktop window itself, never sent by a session).
struct NodeTree {
  NodeSummary node;
};
// One readable "engine:log" entry.
struct EngineLog {
  LogEntry entry;
};
// The native engine exited by itself.
struct EngineExited {};
}  // namespace debug_event

using DebugEvent = std::variant<debug_event::SessionStarted, debug_event::EngineConnected, debug_event::EngineReady,
                                debug_event::NodeTree, debug_event::EngineLog, debug_event::EngineExited>;

// The sending side of an unbounded event channel; make one with
// queue_channel<DebugEvent>() and keep the receiver to drain it.
using DebugEventSender = QueueSender<DebugEvent>;
using DebugEventReceiver = QueueReceiver<DebugEvent>;

}  // namespace kivo
