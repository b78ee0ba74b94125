/*
 * Folds the events of the debug page into one state object and turns the session status into text
 * for the chosen language. Each event changes only the fields of its own branch, and the return
 * value tells the caller whether the event was taken. Log entries are accepted by rising sequence
 * number, so the start and the end of a session both reset that counter together with the log.
 */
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
      // The format string is picked at run time, so fmt needs fmt::runtime to skip its
      // compile-time check. Port 9000 gives "Listening :9000".
      return fmt::format(fmt::runtime(en ? "Listening :{}" : "等待连接 :{}"), status.port);
    case DebugStatus::State::connected:
      return en ? "Connected" : "已连接";
    case DebugStatus::State::ready:
      return en ? "Ready" : "已就绪";
  }
  // Reached only if the state holds a value outside the enumerators.
  return {};
}

bool DebugState::apply(DebugPageEvent event) {
  return std::visit(
      [this](auto&& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, debug_page_event::SessionStarted>) {
          status = {DebugStatus::State::listening, e.port};
          page_url = std::move(e.page_url);
          endpoint_url = std::move(e.endpoint_url);
          // A new session numbers its log from the start again; the old tree stays until a new one comes.
          logs.clear();
          last_log_seq = 0;
        } else if constexpr (std::is_same_v<E, debug_page_event::EngineConnected>) {
          // A connection reported after the engine is ready must not set the status back. The port
          // becomes 0 because only the listening text shows it.
          if (status.state != DebugStatus::State::ready) status = {DebugStatus::State::connected, 0};
        } else if constexpr (std::is_same_v<E, debug_page_event::EngineReady>) {
          status = {DebugStatus::State::ready, 0};
        } else if constexpr (std::is_same_v<E, debug_page_event::EngineLog>) {
          // Repeated or late entries are dropped and false is returned. After entry 5, a second 5
          // or a 4 is ignored, while 8 is taken, since gaps are allowed.
          if (e.entry.seq <= last_log_seq) return false;
          last_log_seq = e.entry.seq;
          // The oldest entry leaves before the new one is added, so the log does not grow past its
          // capacity.
          if (logs.size() >= k_engine_log_capacity) logs.pop_front();
          logs.push_back(std::move(e.entry));
        } else if constexpr (std::is_same_v<E, debug_page_event::EngineExited> ||
                             std::is_same_v<E, debug_page_event::SessionEnded>) {
          tree.reset();
          logs.clear();
          last_log_seq = 0;
          page_url.reset();
          endpoint_url.reset();
          status = {};
          session.reset();
          // An engine exit keeps the selected node and its properties; only the end of the session
          // clears them.
          if constexpr (std::is_same_v<E, debug_page_event::SessionEnded>) {
            selected_node.reset();
            node_props.reset();
          }
        } else if constexpr (std::is_same_v<E, debug_page_event::NodeTree>) {
          tree = std::move(e.root);
        } else if constexpr (std::is_same_v<E, debug_page_event::Superseded>) {
          ++generation;
        } else if constexpr (std::is_same_v<E, debug_page_event::SessionHeld>) {
          session = std::move(e.session);
        } else if constexpr (std::is_same_v<E, debug_page_event::EvalAnswered>) {
          eval_result = std::move(e.text);
        } else if constexpr (std::is_same_v<E, debug_page_event::PropsAnswered>) {
          node_props = std::move(e.text);
        } else if constexpr (std::is_same_v<E, debug_page_event::ScreenshotTaken>) {
          // The copy has to come before the move on the next line, which takes the bytes out of
          // the event. Each screenshot gets a new shared buffer, so a holder of the previous one
          // keeps its picture unchanged.
          screenshot_image = std::make_shared<const std::vector<std::uint8_t>>(e.bytes);
          screenshot_bytes = std::move(e.bytes);
          screenshot_caption = std::move(e.caption);
        } else if constexpr (std::is_same_v<E, debug_page_event::NodeClicked>) {
          // The first click on a node only selects it. A further click on the same node expands it
          // if it has children, and the next one collapses it. erase returns 0 when the node was
          // not expanded, and then it is inserted.
          if (e.has_children && selected_node == e.id) {
            if (!expanded_nodes.erase(e.id)) expanded_nodes.insert(e.id);
          }
          selected_node = e.id;
        } else if constexpr (std::is_same_v<E, debug_page_event::ModeChosen>) {
          mode = e.mode;
        } else {
          // An event type added without a branch of its own stops the build here instead of being
          // treated as a headless toggle.
          static_assert(std::is_same_v<E, debug_page_event::HeadlessToggled>);
          headless = !headless;
        }
        return true;
      },
      std::move(event));
}

}  // namespace kivo::gui
