#pragma once

// The debug bridge's records and events as the window keeps them.

#include "gui/app/debug_state.hpp"
#include "service/debug/events.hpp"

namespace kivo::gui {

EngineLogEntry to_window_entry(const LogEntry& entry);
EngineNode to_window_node(const NodeSummary& node);
DebugPageEvent to_window_event(kivo::DebugEvent event);

}  // namespace kivo::gui
