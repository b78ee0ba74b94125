// The dev server's start, stop, events and readiness, and the Run action.

#include <fmt/format.h>

#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

namespace {

// Thirty seconds, passed to wait_until_ready.
constexpr std::uint64_t k_ready_limit_ms = 30000;

boost::asio::awaitable<void> stop_server(std::shared_ptr<DevServerSlot> server) { co_await server->stop(); }

}  // namespace

// Starts the server in the background and, with `run_after_ready`, goes on to a debug session once
// it accepts work. The new generation number ties the event pump and the completion to this start.
void DevtoolApp::start_dev_server(bool run_after_ready) {
  const std::filesystem::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  // Only a stopped server can be started. Since the status turns to starting before any work is
  // spawned, a second click during the start ends here.
  if (dev_server_status.state != DevServerStatus::State::stopped) return;
  const std::uint64_t generation = ++dev_server_generation;
  dev_server_status = DevServerStatus::starting();
  log_line(LogLevel::info, "Starting dev server...");

  auto [tx, rx] = queue_channel<DevServerEvent>();
  spawn_event_pump<DevServerEvent>(std::move(rx), [generation](DevtoolApp& app, DevServerEvent event) {
    return app.on_dev_server_event(std::move(event), generation);
  });
  spawn_work<Result<std::shared_ptr<DevServerSlot>>>(
      backend().start_dev_server(*dir, std::move(tx)),
      [generation, run_after_ready](DevtoolApp& app, WorkOutcome<Result<std::shared_ptr<DevServerSlot>>> outcome) {
        // Decides the outcome in four ways: a current success is kept, a current failure resets
        // the status, an outdated success is stopped, and an outdated failure is ignored.
        const bool current = generation == app.dev_server_generation;
        if (!outcome || !*outcome) {
          // A superseded start that failed has nothing left to undo or report.
          if (!current) return;
          // Must happen before the early return below; a status left at starting would make the
          // check at the top of start_dev_server refuse later starts.
          app.dev_server_status = DevServerStatus::stopped();
        }
        if (!app.work_succeeded(outcome)) return;
        std::shared_ptr<DevServerSlot> server = std::move(**outcome);
        if (!current) {
          // Superseded by a stop or a newer start: this server is stopped unseen.
          app.spawn_stop(stop_server(std::move(server)));
          return;
        }
        // Copied, not moved, because the readiness wait below needs its own reference to the
        // server.
        app.dev_server = server;
        app.notify();
        if (run_after_ready) app.dev_server_readiness(std::move(server), generation);
      });
}

// Waits for the server's port, then marks it running and starts a debug session on that port. A
// stop or newer start during the wait changes the generation, and the result is then dropped.
void DevtoolApp::dev_server_readiness(std::shared_ptr<DevServerSlot> server, std::uint64_t generation) {
  // The lambda captures nothing and takes the server as a parameter, which the coroutine frame
  // keeps. A capture would live in the lambda object, which is gone once this method returns while
  // the wait goes on.
  auto wait = [](std::shared_ptr<DevServerSlot> s) -> boost::asio::awaitable<Result<std::uint16_t>> {
    co_return co_await s->wait_until_ready(k_ready_limit_ms);
  };
  spawn_work<Result<std::uint16_t>>(
      wait(std::move(server)), [generation](DevtoolApp& app, WorkOutcome<Result<std::uint16_t>> outcome) {
        if (generation != app.dev_server_generation) return;
        if (!app.work_succeeded(outcome)) return;
        app.dev_server_status = DevServerStatus::running(**outcome);
        app.notify();
        app.start_debug_session(**outcome);
      });
}

// Returns true when the pump has nothing more to deliver, for an outdated generation or after the
// exit, and false after a log line or the ready event.
bool DevtoolApp::on_dev_server_event(DevServerEvent event, std::uint64_t generation) {
  if (generation != dev_server_generation) return true;
  if (auto* line = std::get_if<dev_server_event::Log>(&event)) {
    log_list->push_line({std::move(line->text), 0, line->level});
    notify();
    return false;
  }
  if (auto* ready = std::get_if<dev_server_event::Ready>(&event)) {
    dev_server_status = DevServerStatus::running(ready->port);
    log_line(LogLevel::success, fmt::format("Dev server ready at http://localhost:{}", ready->port));
    return false;
  }
  // Log and Ready have returned by now, so Exited is what remains; a further event type would make
  // this std::get throw.
  const auto& exited = std::get<dev_server_event::Exited>(event);
  dev_server.reset();
  dev_server_status = DevServerStatus::stopped();
  // An unknown exit code and a non-zero one are warnings, while 0 is plain information. Code 3,
  // for example, logs "Dev server exited with code 3."
  if (!exited.code) {
    log_line(LogLevel::warn, "Dev server exited.");
  } else if (*exited.code == 0) {
    log_line(LogLevel::info, "Dev server stopped.");
  } else {
    log_line(LogLevel::warn, fmt::format("Dev server exited with code {}.", *exited.code));
  }
  return true;
}

void DevtoolApp::stop_dev_server() {
  // Raised even when no handle is held: a start still in flight then finds itself outdated, and
  // its completion handler stops the server it receives.
  ++dev_server_generation;
  const bool had_server = dev_server != nullptr;
  // During a start the status is active although no handle exists yet, so both flags are needed to
  // tell whether there was anything to stop.
  const bool was_active = dev_server_status.state != DevServerStatus::State::stopped;
  auto server = std::move(dev_server);
  dev_server.reset();
  if (server) spawn_stop(stop_server(std::move(server)));
  dev_server_status = DevServerStatus::stopped();
  if (had_server || was_active) {
    log_line(LogLevel::info, "Dev server stopped.");
    return;
  }
  notify();
}

// Acts as a toggle: with a session held it stops that session, leaving the dev server alone, and
// otherwise it sets the debug mode from run_mode and runs the project.
void DevtoolApp::on_run_main_click() {
  if (debug.session) {
    stop_debug_session();
    return;
  }
  debug.apply(
      debug_page_event::ModeChosen{run_mode == RunMode::browser ? DebugSessionMode::web : DebugSessionMode::native});
  run_project();
}

// Attach goes straight to a debug session. The other modes need a dev server first, so the path
// depends on its state: running reuses its port, stopped starts it and continues when it is ready.
void DevtoolApp::run_project() {
  if (debug.mode == DebugSessionMode::attach) {
    start_debug_session(std::nullopt);
    return;
  }
  if (!project_dir()) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  switch (dev_server_status.state) {
    case DevServerStatus::State::running:
      start_debug_session(dev_server_status.port);
      return;
    case DevServerStatus::State::stopped:
      start_dev_server(true);
      return;
    case DevServerStatus::State::starting:
      // With the handle already here, wait for readiness; before it arrives the click does nothing.
      if (dev_server) {
        dev_server_readiness(dev_server, dev_server_generation);
      } else {
        // Returns at the stopped check in start_dev_server, as the status here is starting.
        start_dev_server(true);
      }
      return;
  }
}

}  // namespace kivo::gui
