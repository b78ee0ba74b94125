#pragma once

// The parts of one connection of the static web server, shared by its own
// files only (it pulls in Asio): reading and routing a request, file replies,
// the proxy and the /ws tunnel.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/server/request_head.hpp"

namespace kivo::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Every read from a client.
inline constexpr std::size_t k_read_size = 4096;
// Each direction of the tunnel, and the proxied reply.
inline constexpr std::size_t k_copy_size = 8192;

// What a connection serves: files from the two roots, the rest from the dev server.
struct ServedRoots {
  std::filesystem::path engine_root;
  std::filesystem::path project_root;
  std::uint16_t dev_port = 0;
};

// Serve the one request of `socket`.
asio::awaitable<void> serve_web_connection(tcp::socket socket, std::shared_ptr<const ServedRoots> roots);

// Reply with `file`; `body_pending` when the client may still be sending a body.
asio::awaitable<void> reply_with_file(tcp::socket& socket, const ParsedRequestHead& head, std::filesystem::path file,
                                      bool body_pending);
// Forward the request to the dev server and copy its reply back; `body` holds what came after the head.
asio::awaitable<void> proxy_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string body,
                                          std::uint16_t dev_port);
// Tunnel a /ws upgrade to the dev server byte for byte.
asio::awaitable<void> tunnel_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string rest,
                                           std::uint16_t dev_port);

// Write one complete error reply in the server's plain-text format.
asio::awaitable<void> write_http_error_response(tcp::socket& socket, int status, std::string body);
// End the reply and drain what the client still sends for a while, so that closing does not reset it.
asio::awaitable<void> linger_close(tcp::socket& socket);
// Write `line` and a line feed to standard error in one write.
void write_stderr_line(const std::string& line);

}  // namespace kivo::web
