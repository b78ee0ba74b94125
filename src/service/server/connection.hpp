#pragma once

// The parts of one connection of the static web server, shared by its own
// files only (it pulls in Asio): reading and routing a request, file replies,
// the proxy and the /ws tunnel.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/server/request_head.hpp"
#include "service/server/static_files.hpp"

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
  std::uint16_t server_port = 0;  // where this server listens: never a proxy target
};

// What the client sends while a reply is written, read and dropped, so that
// neither side waits for the other and closing does not reset the reply.
struct InputSink {
  bool open = true;  // the client has not closed its side
  // Read what has arrived, without waiting.
  void drain(tcp::socket& socket) { drain(socket.native_handle()); }
  void drain(int fd);
};

// Serve the one request of `socket`; `received` holds what was already read of it.
asio::awaitable<void> serve_web_connection(tcp::socket socket, std::shared_ptr<const ServedRoots> roots,
                                           std::string received = {});

// What `serve_at_once` did with a new connection.
struct AtOnce {
  enum class Outcome : std::uint8_t {
    done,      // answered and closed
    serve,     // nothing sent: serve it with `serve_web_connection` and `received`
    finish,    // the reply is sent up to `rest`: send that and end it with `finish_reply`
  };
  Outcome outcome = Outcome::serve;
  std::string received;
  std::string rest;
  InputSink input;
};
// The common request, a small file asked for by a head that arrived whole, answered
// right away on the accepting thread: read, looked up, sent and closed without
// waiting for anything. `fd` is a new non-blocking connection; anything else is
// handed back as it is.
AtOnce serve_at_once(int fd, const ServedRoots& roots);
// Send `rest`, the end of a reply, and end the connection.
asio::awaitable<void> finish_at_once(tcp::socket socket, std::string rest, InputSink input);

// Write `buffers` whole, dropping the client's input meanwhile; false when the connection broke.
// `more` tells the system that more bytes follow at once (a file's body after its head).
asio::awaitable<bool> send_all(tcp::socket& socket, std::span<asio::const_buffer> buffers, InputSink& input,
                               bool more = false);
// Wait until `socket` takes more bytes, draining the client's input meanwhile; false when it failed.
asio::awaitable<bool> wait_writable(tcp::socket& socket, InputSink& input);
// End a connection whose reply is out: at once when the client has closed its
// side and nothing is left unread, else through `linger_close`.
asio::awaitable<void> finish_reply(tcp::socket& socket, InputSink& input);

// Reply with `file`, dropping what the client sends meanwhile.
asio::awaitable<void> reply_with_file(tcp::socket& socket, const ParsedRequestHead& head, OpenStaticFile file,
                                      InputSink& input);
// Forward the request to the dev server and copy its reply back, the body
// streamed as it comes; `body` holds what came after the head.
asio::awaitable<void> proxy_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string body,
                                          const ServedRoots& roots);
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
