/*
 * Copies the debug bridge's log entries, node trees and events into the types the window keeps.
 * The event conversion picks the matching page event and uses the other two conversions for the
 * payloads. No state is kept between calls, so the order of calls does not matter.
 */
#include "gui/app/actions/debug_records.hpp"

namespace kivo::gui {

EngineLogEntry to_window_entry(const LogEntry& entry) {
  return {entry.seq, entry.level, entry.target, entry.message, entry.timestamp_ms};
}

// Copies the node and then its children recursively, keeping their order; call depth equals tree
// depth.
EngineNode to_window_node(const NodeSummary& node) {
  EngineNode out{node.id, node.type, node.label, node.visible, {}};
  out.children.reserve(node.children.size());
  for (const auto& child : node.children) out.children.push_back(to_window_node(child));
  return out;
}

DebugPageEvent to_window_event(kivo::DebugEvent event) {
  return std::visit(
      [](auto&& e) -> DebugPageEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, kivo::debug_event::SessionStarted>) {
          return debug_page_event::SessionStarted{e.port, e.page_url, e.endpoint_url};
        } else if constexpr (std::is_same_v<E, kivo::debug_event::EngineConnected>) {
          return debug_page_event::EngineConnected{};
        } else if constexpr (std::is_same_v<E, kivo::debug_event::EngineReady>) {
          return debug_page_event::EngineReady{};
        } else if constexpr (std::is_same_v<E, kivo::debug_event::NodeTree>) {
          return debug_page_event::NodeTree{to_window_node(e.node)};
        } else if constexpr (std::is_same_v<E, kivo::debug_event::EngineLog>) {
          return debug_page_event::EngineLog{to_window_entry(e.entry)};
        } else {
          // Catches each alternative not named above, so a newly added event type needs its own
          // branch or it will be reported as an engine exit.
          return debug_page_event::EngineExited{};
        }
      },
      std::move(event));
}

}  // namespace kivo::gui
