// The plumbing of the actions: results posted back to the UI thread, detached
// background tasks, and the default forms of the service slots.

#include <exception>
#include <optional>
#include <string>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "gui/app/devtool_app.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void DevtoolApp::log_panic(const std::string& description) {
  log_line(LogLevel::error, fmt::format("Task panic: {}", description));
}

ServicesFacade& DevtoolApp::backend() {
  if (!m_services.backend) m_services.backend = real_services_facade();
  return *m_services.backend;
}

void DevtoolApp::UiPoster::post(std::function<void(DevtoolApp&)> fn) const {
  foreground->post([alive = alive, self = app, fn = std::move(fn)]() {
    // A result that arrives after the window closed is dropped, and with it what it holds.
    if (alive.expired()) return;
    fn(*self);
  });
}

void DevtoolApp::spawn_detached(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(m_services.runtime.context(), std::move(task), boost::asio::detached);
}

void DevtoolApp::spawn_stop(boost::asio::awaitable<void> stop) {
  ++m_pending_background;
  auto run = [](boost::asio::awaitable<void> s, UiPoster ui) -> boost::asio::awaitable<void> {
    std::optional<std::string> panic;
    try {
      co_await std::move(s);
    } catch (...) {
      // A stop that fails has still ended; the count is settled and the failure reported.
      panic = describe_current_exception();
    }
    ui.post([panic = std::move(panic)](DevtoolApp& app) {
      --app.m_pending_background;
      if (panic) app.log_panic(*panic);
    });
  };
  spawn_detached(run(std::move(stop), ui_poster()));
}

boost::asio::awaitable<Result<std::uint16_t>> DevServerSlot::wait_until_ready(std::uint64_t) {
  co_return fail("This dev server cannot report readiness.");
}

boost::asio::awaitable<Result<json::Value>> DebugSessionSlot::request(std::string, json::Value) {
  co_return fail("No engine is connected.");
}

}  // namespace kivo::gui
