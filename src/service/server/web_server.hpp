#pragma once

// The static web server for the browser build: files from the web engine
// directory and then the project, everything else proxied to the dev server on
// 127.0.0.1, and WebSocket upgrades on /ws tunnelled to it byte for byte. It
// listens on 127.0.0.1 (and ::1 where the machine has IPv6) and answers only
// requests addressed to a loopback name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"

namespace kivo {

// The dev-server port that `run` expects.
inline constexpr std::uint16_t k_default_dev_port = 6020;
// Further ports tried when the requested one is in use.
inline constexpr int k_max_port_attempts = 10;

// What `start_web_server` serves.
struct WebServerOptions {
  std::filesystem::path project_root;  // searched second
  std::filesystem::path engine_root;   // searched first
  std::uint16_t port = 0;              // the first port to try; 0 lets the system choose
  std::uint16_t dev_port = k_default_dev_port;  // proxy and tunnel target on 127.0.0.1
};

struct WebServerControl;

// The running server. `shutdown`, and equally dropping the handle, stops
// accepting; connections already accepted go on until they end.
class WebServerHandle {
 public:
  WebServerHandle(std::string url, std::uint16_t port, std::shared_ptr<WebServerControl> control);
  WebServerHandle(WebServerHandle&&) noexcept = default;
  WebServerHandle& operator=(WebServerHandle&& other) noexcept;
  ~WebServerHandle();

  std::string url;          // "http://localhost:{port}"
  std::uint16_t port = 0;   // the port actually bound

  // Stop accepting new connections; later calls do nothing.
  void shutdown();

 private:
  std::shared_ptr<WebServerControl> m_control;
};

// Bind (moving to the next port up to ten times when one is in use, with a
// warning line on standard error) and start accepting; the last bind's error.
// The dev port is never the server's own: asked for, it is refused; reached
// while moving on, it counts as in use.
boost::asio::awaitable<Result<WebServerHandle>> start_web_server(WebServerOptions options);
// `start_web_server` with the dev server on `k_default_dev_port`.
boost::asio::awaitable<Result<WebServerHandle>> start_web_server_with_default_dev_port(
    std::filesystem::path project_root, std::filesystem::path engine_root, std::uint16_t port);

}  // namespace kivo
