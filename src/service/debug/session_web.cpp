// Web mode: the browser build served by the static web server, and the page
// whose query tells the engine where its debug endpoint is.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "service/debug/session_modes.hpp"
#include "service/server/static_files.hpp"
#include "service/server/web_server.hpp"

namespace kivo {

namespace asio = boost::asio;

std::string percent_encode_all(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would index before the table; as
    // unsigned, 0xC3 gives "%C3".
    auto b = static_cast<unsigned char>(c);
    bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(k_hex[b >> 4]);
      out.push_back(k_hex[b & 0x0f]);
    }
  }
  return out;
}

std::string web_debug_page_url(std::string_view server_url, std::string_view endpoint_url,
                               std::string_view session_id) {
  // Encoding whole values keeps their own separators from being read as parts of the page's query:
  // ":6320/index.json" becomes "%3A6320%2Findex%2Ejson".
  std::string entry = std::string(server_url) + "/index.json";
  return std::string(server_url) + "/?entry=" + percent_encode_all(entry) +
         "&engineDebugWsUrl=" + percent_encode_all(endpoint_url) +
         "&engineDebugSessionId=" + percent_encode_all(session_id);
}

asio::awaitable<Result<DebugSession>> start_web_session(DebugSessionOptions& options, const SessionSetup& setup,
                                                        std::shared_ptr<DebugHost> host) {
  // Looked up before the server starts, so a missing browser build fails with nothing of this mode
  // to undo.
  auto engine_dir = find_web_engine_dir(setup.project_root, setup.engine_version);
  if (!engine_dir) co_return fail(std::move(engine_dir.error()));
  // The port here is only the first one tried, so the page is built from the URL the running
  // server reports.
  WebServerOptions server_options{setup.project_root, *engine_dir, options.port.value_or(k_default_debug_web_port),
                                  setup.dev_port};
  auto server = co_await start_web_server(std::move(server_options));
  if (!server) co_return fail(std::move(server.error()));
  std::string page = web_debug_page_url(server->url, setup.endpoint_url, host->session_id());
  write_session_status("info: Web engine server running at " + server->url + "\n");
  write_session_status("info: Open this page to start the engine: " + page + "\n");
  // Sent only once the server runs, since the event carries the page to open.
  if (options.events) {
    (void)options.events->send(debug_event::SessionStarted{page, std::nullopt, host->port(), false, DebugMode::web});
  }
  // The session keeps the handle; stopping it, or dropping the session, stops the server.
  auto handle = std::make_shared<WebServerHandle>(std::move(*server));
  DebugSession session;
  session.page_url = std::move(page);
  // A std::function needs a copyable target, which the shared pointer provides; copies refer to
  // the one server handle, and it goes away with the last of them.
  session.web_server = [handle] { handle->shutdown(); };
  session.host = std::move(host);
  session.headless = false;
  session.mode = DebugMode::web;
  co_return session;
}

}  // namespace kivo
