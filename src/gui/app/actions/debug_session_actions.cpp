// The debug session: start with its generation, the event pump, the start
// completion with the browser page, the engine's exit and the stop.

#include <fmt/format.h>

#include "gui/app/actions/debug_records.hpp"
#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

namespace {

constexpr std::uint16_t k_web_port = 6320;
constexpr std::uint16_t k_attach_port = 6321;

// Holding the pointer by value keeps the slot alive until its stop has finished, after the app has
// let go of it.
boost::asio::awaitable<void> stop_session(std::shared_ptr<DebugSessionSlot> session) { co_await session->stop(); }

}  // namespace

// Replaces the current session: stops the old one, builds the options for the chosen mode, then
// spawns the event pump and the start itself. `dev_port` is used by the native and web modes and
// ignored by attach.
void DevtoolApp::start_debug_session(std::optional<std::uint16_t> dev_port) {
  // Runs before the project check, so a start refused for want of a project still ends the session
  // that was running.
  stop_debug_session();
  const std::filesystem::path* dir = project_dir();
  // Attach is the one mode that needs no project; the `*dir` dereferences in the other two cases
  // depend on this guard.
  if (debug.mode != DebugSessionMode::attach && !dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  DebugSessionOptions options;
  switch (debug.mode) {
    case DebugSessionMode::native:
      options.project_root = *dir;
      options.dev_port = dev_port;
      options.headless = debug.headless;
      break;
    case DebugSessionMode::web:
      options.project_root = *dir;
      options.port = k_web_port;
      options.dev_port = dev_port;
      options.web = true;
      options.headless = false;
      break;
    case DebugSessionMode::attach:
      options.attach = true;
      options.listen = k_attach_port;
      options.headless = true;
      break;
  }
  debug.apply(debug_page_event::Superseded{});
  // Must be read after Superseded is applied, so that the pump and the completion below are tagged
  // with the value belonging to this start.
  const std::uint64_t generation = debug.generation;
  auto [tx, rx] = queue_channel<kivo::DebugEvent>();
  options.events = std::move(tx);
  // The pump is spawned ahead of the start, so events sent while the start is still in flight
  // already have a reader.
  spawn_event_pump<kivo::DebugEvent>(std::move(rx), [generation](DevtoolApp& app, kivo::DebugEvent event) {
    return app.on_debug_session_event(std::move(event), generation);
  });
  spawn_work<Result<std::shared_ptr<DebugSessionSlot>>>(
      backend().start_debug_session(std::move(options)),
      [generation](DevtoolApp& app, WorkOutcome<Result<std::shared_ptr<DebugSessionSlot>>> outcome) {
        // A superseded start's session is released when the outcome goes out of scope.
        if (generation != app.debug.generation) return;
        if (!app.work_succeeded(outcome)) return;
        std::shared_ptr<DebugSessionSlot> session = std::move(**outcome);
        // The engine may already be gone by the time this handler runs. The page is then told of
        // the exit instead of being given a dead session to hold.
        if (session->has_ended()) {
          app.debug.apply(debug_page_event::EngineExited{});
          app.notify();
          return;
        }
        // Read before the session pointer is moved into the SessionHeld event on the next line.
        auto page = session->page_url();
        app.debug.apply(debug_page_event::SessionHeld{std::move(session)});
        app.log_line(LogLevel::success, "Debug session started.");
        if (page) {
          // A browser that does not open is only a warning; the session stays held and usable.
          auto opened = app.services().launcher.open(*page);
          if (!opened) {
            auto error = std::move(opened.error()).context(fmt::format("Failed to open browser for {}", *page));
            app.log_line(LogLevel::warn, fmt::format("Failed to open browser: {}", error.full()));
          } else {
            app.log_line(LogLevel::info, fmt::format("Opened browser: {}", *page));
          }
        }
        app.notify();
      });
}

// Returns true when no more events are wanted, which is for an outdated generation or after the
// engine's exit, and false otherwise.
bool DevtoolApp::on_debug_session_event(kivo::DebugEvent event, std::uint64_t generation) {
  if (generation != debug.generation) return true;
  // Taken out before the conversion because an exit ends the held session and is logged, whereas
  // other events only update the page.
  if (std::holds_alternative<kivo::debug_event::EngineExited>(event)) {
    debug.apply(debug_page_event::SessionEnded{});
    log_line(LogLevel::info, "Engine exited; debug session stopped.");
    return true;
  }
  if (debug.apply(to_window_event(std::move(event)))) notify();
  return false;
}

// Supersedes the generation first, so late replies and events of the old session are ignored, then
// stops the session in the background.
void DevtoolApp::stop_debug_session() {
  debug.apply(debug_page_event::Superseded{});
  // This copy keeps the slot alive past SessionEnded, so it can still be handed to stop_session.
  auto session = debug.session;
  if (!session) {
    // Also without a held session: a start still in flight must not leave the page
    // showing a listening session that its superseded start will release.
    debug.apply(debug_page_event::EngineExited{});
    notify();
    return;
  }
  debug.apply(debug_page_event::SessionEnded{});
  spawn_stop(stop_session(std::move(session)));
  log_line(LogLevel::info, "Debug session stopped.");
}

}  // namespace kivo::gui
