// The quit hook: cancel the active task, then stop the debug session and then
// the dev server, waiting for each stop.

#include <exception>

#include "gui/app/devtool_app.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

namespace {

boost::asio::awaitable<void> stop_ignoring_errors(std::shared_ptr<StoppableService> service) {
  try {
    co_await service->stop();
  } catch (...) {
    // A stop that fails is not reported at quit; the state is reset all the same.
  }
}

}  // namespace

void DevtoolApp::shutdown_on_quit() {
  if (active_task_cancel) {
    CancelToken token = std::move(*active_task_cancel);
    active_task_cancel.reset();
    token.cancel();
  }
  if (auto session = debug.session) {
    debug.apply(debug_page_event::EngineExited{});
    m_services.runtime.block_on(stop_ignoring_errors(std::move(session)));
  }
  if (auto server = std::move(dev_server)) {
    dev_server.reset();
    m_services.runtime.block_on(stop_ignoring_errors(std::move(server)));
    dev_server_status = DevServerStatus::stopped();
  }
}

}  // namespace kivo::gui
