#pragma once

// A debug session: one debug host plus what reaches the engine: the native
// engine process (native mode), the static web server and its page (web mode),
// or nothing but the printed endpoint (attach mode).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/debug/events.hpp"
#include "service/debug/host.hpp"
#include "service/server/web_server.hpp"  // k_default_dev_port
#include "service/util/error.hpp"
#include "service/util/join_handle.hpp"
#include "service/util/oneshot.hpp"

namespace kivo {

// The first port the web mode's static web server tries when none is given.
inline constexpr std::uint16_t k_default_debug_web_port = 6320;

// What DebugSession::start is asked to do.
struct DebugSessionOptions {
  std::optional<std::filesystem::path> project_root;  // absent: found from the working directory
  std::optional<std::string> entry;     // native mode: "--entry"; absent: the dev server's index.json
  std::optional<std::uint16_t> port;    // web mode: the first web-server port; absent: 6320
  std::optional<std::uint16_t> dev_port;  // absent: 6020
  bool attach = false;                  // attach mode; wins over `web`
  std::uint16_t listen = 6321;          // attach mode: the endpoint's port
  bool web = false;                     // web mode (when not attach); both false: native mode
  bool headless = true;                 // native mode: no window
  std::optional<DebugEventSender> events;  // where the session and its host report
};

// One running session; stop it with `stop` (dropping a native session kills
// its engine, but leaves the host serving).
class DebugSession {
 public:
  // Start a session; status lines go to standard error, SessionStarted to the
  // event sender. A failed start leaves nothing running.
  static boost::asio::awaitable<Result<DebugSession>> start(DebugSessionOptions options);

  DebugSession() = default;
  DebugSession(DebugSession&&) noexcept = default;
  DebugSession& operator=(DebugSession&&) noexcept = default;

  // End the engine (native), tell the web server to stop (web), shut the host
  // down and wait for its serve task. Harmless when called again.
  boost::asio::awaitable<void> stop();

  std::optional<OneshotSender<bool>> engine_stop;  // native: wakes the engine monitor
  std::optional<std::string> page_url;             // web: the page that starts the engine
  std::optional<std::string> endpoint_url;         // attach: what KIVO_ENGINE_DEBUG_WS must be
  std::optional<std::function<void()>> web_server;  // web: tells the static web server to stop (owns its handle)
  std::shared_ptr<DebugHost> host;
  std::optional<JoinHandle> engine_monitor;  // native: ends once the engine process has gone
  bool headless = false;                     // native: as requested; false otherwise
  DebugMode mode = DebugMode::native;
};

// A random version-4 UUID in its hyphenated lower-case form.
std::string new_session_id();

}  // namespace kivo
