#include "gui/app/ui_channel.hpp"

namespace kivo::gui {

boost::asio::awaitable<void> forward_task_events(EventReceiver receiver, UiSender<TaskEvent> sender) {
  for (;;) {
    std::optional<TaskEvent> event = co_await receiver.recv();
    if (!event) break;
    // A receiver that went away (the window closed) ends the forwarding; the task keeps running.
    if (!sender.send(std::move(*event))) break;
  }
}

}  // namespace kivo::gui
