#include "gui/app/debug_state.hpp"

#include <utility>

#include <fmt/format.h>

namespace kivo::gui {

std::string debug_status_text(const DebugStatus& status, Locale locale) {
  bool en = locale == Locale::en_us;
  switch (status.state) {
    case DebugStatus::State::stopped:
      return en ? "Stopped" : "会话已断开";
    case DebugStatus::State::listening:
      return fmt::format(fmt::runtime(en ? "Listening :{}" : "等待连接 :{}"), status.port);
    case DebugStatus::State::connected:
      return en ? "Connected" : "已连接";
    case DebugStatus::State::ready:
      return en ? "Ready" : "已就绪";
  }
  return {};
}

bool DebugState::apply(DebugEvent event) {
  return std::visit(
      [this](auto&& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, debug_event::SessionStarted>) {
          status = {DebugStatus::State::listening, e.port};
          page_url = std::move(e.page_url);
          endpoint_url = std::move(e.endpoint_url);
          // A new session numbers its log from the start again; the old tree stays until a new one comes.
          logs.clear();
          last_log_seq = 0;
        } else if constexpr (std::is_same_v<E, debug_event::EngineConnected>) {
          if (status.state != DebugStatus::State::ready) status = {DebugStatus::State::connected, 0};
        } else if constexpr (std::is_same_v<E, debug_event::EngineReady>) {
          status = {DebugStatus::State::ready, 0};
        } else if constexpr (std::is_same_v<E, debug_event::EngineLog>) {
          if (e.entry.seq <= last_log_seq) return false;
          last_log_seq = e.entry.seq;
          if (logs.size() >= k_engine_log_capacity) logs.pop_front();
          logs.push_back(std::move(e.entry));
        } else if constexpr (std::is_same_v<E, debug_event::EngineExited>) {
          *this = DebugState{};
        } else {
          tree = std::move(e.root);
        }
        return true;
      },
      std::move(event));
}

}  // namespace kivo::gui
