#include "service/server/connection.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <atomic>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "service/util/text.hpp"

namespace kivo::web {

using boost::system::error_code;

namespace {

// Once per process, whatever number of servers it starts.
std::atomic<bool> g_dev_server_warning_shown{false};

std::string request_line(const ParsedRequestHead& head, std::uint16_t dev_port) {
  return head.method + " " + head.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dev_port) + "\r\n";
}

// One direction of the tunnel. The end of its input becomes the end of its
// output's writing side; a failure ends both directions.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, k_copy_size> buf;
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), nothrow);
    if (n > 0) {
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.data(), n), nothrow);
      if (wec) break;
    }
    if (rec == asio::error::eof) {
      error_code ec;
      to.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (rec) break;
  }
  error_code ec;
  from.close(ec);
  to.close(ec);
}

}  // namespace

asio::awaitable<void> proxy_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string body,
                                          const ServedRoots& roots) {
  using namespace asio::experimental::awaitable_operators;
  std::uint16_t dev_port = roots.dev_port;
  std::uint64_t length = parse_content_length_value(find_content_length_header(head.headers)).value_or(0);

  tcp::socket dev(client.get_executor());
  tcp::endpoint target(asio::ip::address_v4::loopback(), dev_port);
  // A dev port that is this server's own would have it proxy to itself without end.
  error_code cec = asio::error::connection_refused;
  if (dev_port != roots.server_port) std::tie(cec) = co_await dev.async_connect(target, nothrow);
  if (cec) {
    if (!g_dev_server_warning_shown.exchange(true)) {
      write_stderr_line("warn: Dev server not reachable on port " + std::to_string(dev_port) +
                        "; bundler output will fail to load.");
    }
    co_await write_http_error_response(
        client, 502, "502 Bad Gateway: no dev server on port " + std::to_string(dev_port) + ". Start it and reload.");
    co_await linger_close(client);
    co_return;
  }

  std::string text = request_line(head, dev_port);
  for (const auto& [name, value] : head.headers) {
    if (ascii_iequals(name, "connection") || ascii_iequals(name, "host")) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "Connection: close\r\n\r\n";
  // The head and what came with it go out together.
  std::uint64_t sent = body.size();
  text += body;
  std::string().swap(body);
  auto [hec, hn] = co_await asio::async_write(dev, asio::buffer(text), nothrow);
  if (hec) co_return;
  std::string().swap(text);

  // The rest of the body streams through one small buffer as it arrives, each
  // piece written before the next is read, so a fast client waits for a slow
  // dev server rather than filling memory; the reply streams back meanwhile,
  // since a dev server may answer before it has read everything.
  bool upload_failed = false;
  bool client_gone = false;
  auto upload = [&]() -> asio::awaitable<void> {
    std::array<char, k_read_size> chunk;
    while (sent < length) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - sent));
      auto [rec, n] = co_await client.async_read_some(asio::buffer(chunk.data(), want), nothrow);
      if (n > 0) {
        auto [wec, wn] = co_await asio::async_write(dev, asio::buffer(chunk.data(), n), nothrow);
        if (wec) break;
        sent += n;
      }
      // Cancelled: the reply is over, and the client stays to read it.
      if (rec == asio::error::operation_aborted) co_return;
      if (rec == asio::error::eof) {
        client_gone = true;
        co_return;
      }
      if (rec) {
        upload_failed = true;
        co_return;
      }
    }
    // Keep reading while the reply is awaited, dropping what comes beyond the
    // body: a client that hangs up must be noticed now, or a reply that never
    // comes would hold both connections for as long as the dev server keeps its own.
    for (;;) {
      auto [rec, n] = co_await client.async_read_some(asio::buffer(chunk), nothrow);
      if (rec == asio::error::operation_aborted) co_return;
      if (rec) {
        client_gone = true;
        co_return;
      }
    }
  };
  auto download = [&]() -> asio::awaitable<void> {
    std::array<char, k_copy_size> copy;
    for (;;) {
      auto [rec, n] = co_await dev.async_read_some(asio::buffer(copy), nothrow);
      if (n > 0) {
        auto [wec, wn] = co_await asio::async_write(client, asio::buffer(copy.data(), n), nothrow);
        if (wec) {
          client_gone = true;
          co_return;
        }
      }
      if (rec) break;
    }
  };
  co_await (upload() || download());
  // A read error on the body, or a client that went away, ends both
  // connections at once, whatever the dev server still sends.
  if (upload_failed || client_gone) co_return;
  // What the client still sends (a body the dev server did not wait for) must
  // not reset the reply it has not read yet.
  InputSink input;
  co_await finish_reply(client, input);
}

asio::awaitable<void> tunnel_to_dev_server(tcp::socket& client, const ParsedRequestHead& head, std::string rest,
                                           std::uint16_t dev_port) {
  using namespace asio::experimental::awaitable_operators;
  tcp::socket dev(client.get_executor());
  tcp::endpoint target(asio::ip::address_v4::loopback(), dev_port);
  auto [cec] = co_await dev.async_connect(target, nothrow);
  if (cec) co_return;
  std::string text = request_line(head, dev_port);
  for (const auto& [name, value] : head.headers) {
    if (ascii_iequals(name, "host")) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  text += rest;
  auto [wec, wn] = co_await asio::async_write(dev, asio::buffer(text), nothrow);
  if (wec) co_return;
  auto up = pump(client, dev);
  auto down = pump(dev, client);
  co_await (std::move(up) && std::move(down));
}

}  // namespace kivo::web
