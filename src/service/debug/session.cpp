/*
 * Starts and stops a debug session around one bound host. Attach mode returns once its endpoint is
 * announced; the other modes first settle the project root and active engine version, then bind
 * the host and pass everything to the native or web starter, which fills in the session. The host
 * is bound before that because the endpoint URL carries its port and session id. Stopping goes
 * through whichever parts the mode filled in, with the host last.
 */
#include "service/debug/session.hpp"

#include <cstdio>
#include <utility>

#include "service/debug/session_modes.hpp"
#include "service/engine/store.hpp"
#include "service/project/project_files.hpp"
#include "service/util/fs.hpp"

namespace kivo {

namespace asio = boost::asio;

std::string_view debug_mode_text(DebugMode mode) {
  switch (mode) {
    case DebugMode::native: return "native";
    case DebugMode::web: return "web";
    case DebugMode::attach: return "attach";
  }
  return "native";
}

std::string new_session_id() { return new_uuid(); }

void write_session_status(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

namespace {

asio::awaitable<Result<DebugSession>> start_attach(DebugSessionOptions& options) {
  auto host = co_await DebugHost::bind(new_session_id(), options.listen, options.events);
  if (!host) co_return fail(std::move(host.error()));
  auto url = debug_endpoint_url((*host)->port(), (*host)->session_id());
  write_session_status("info: Waiting for an engine on port " + std::to_string((*host)->port()) +
                       ". Start it with:\n");
  write_session_status("info:   KIVO_ENGINE_DEBUG_WS=" + url + "\n");
  if (options.events) {
    (void)options.events->send(debug_event::SessionStarted{std::nullopt, url, (*host)->port(), false,
                                                           DebugMode::attach});
  }
  DebugSession session;
  session.endpoint_url = std::move(url);
  session.host = std::move(*host);
  session.headless = false;
  session.mode = DebugMode::attach;
  co_return session;
}

}  // namespace

asio::awaitable<Result<DebugSession>> DebugSession::start(DebugSessionOptions options) {
  // Handled before the project lookup, so attaching needs neither a project nor an installed
  // engine.
  if (options.attach) {
    auto r = co_await start_attach(options);
    co_return r;
  }
  SessionSetup setup;
  if (options.project_root) {
    setup.project_root = *options.project_root;
  } else {
    auto root = require_project_root();
    if (!root) co_return fail(std::move(root.error()));
    setup.project_root = std::move(*root);
  }
  auto meta = load_engine_meta(engine_meta_path(setup.project_root));
  if (!meta || !meta->active) co_return fail("No active engine version. Run \"kivo-devtool download\" first.");
  setup.engine_version = meta->active->version;

  // Port 0 lets the system pick a free port, so the URL below has to read the real one from the
  // bound host.
  auto host = co_await DebugHost::bind(new_session_id(), 0, options.events);
  if (!host) co_return fail(std::move(host.error()));
  setup.endpoint_url = debug_endpoint_url((*host)->port(), (*host)->session_id());
  write_session_status("info: Debug endpoint listening on port " + std::to_string((*host)->port()) + "\n");
  setup.dev_port = options.dev_port.value_or(k_default_dev_port);

  std::shared_ptr<DebugHost> shared = *host;
  // Two plain statements, no co_await in a conditional (docs/architecture.md, "Temporaries in a co_await").
  Result<DebugSession> session = fail("");
  if (options.web) {
    auto r = co_await start_web_session(options, setup, shared);
    session = std::move(r);
  } else {
    auto r = co_await start_native_session(options, setup, shared);
    session = std::move(r);
  }
  // The starter had its own reference to the host; this one still reaches it after a failure.
  if (!session) {
    shared->shutdown();
    co_await shared->join_serve_task();
  }
  co_return session;
}

asio::awaitable<void> DebugSession::stop() {
  // Signal before join: the monitor kills the engine on the signal, and without it the join would
  // last until the engine exited by itself. Each part is moved out and cleared first, so a second
  // call skips it.
  if (engine_stop) {
    auto signal = std::move(*engine_stop);
    engine_stop.reset();
    (void)signal.send(true);
  }
  if (engine_monitor) {
    auto monitor = std::move(*engine_monitor);
    engine_monitor.reset();
    co_await monitor.join();
  }
  if (web_server) {
    auto stop_server = std::move(*web_server);
    web_server.reset();
    if (stop_server) stop_server();
  }
  // The host is not cleared, so a repeated call shuts it down again, as also happens after an
  // engine that exited by itself.
  if (host) {
    host->shutdown();
    co_await host->join_serve_task();
  }
}

}  // namespace kivo
