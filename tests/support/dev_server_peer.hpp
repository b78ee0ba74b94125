#pragma once

// A stand-in for a project's dev server, on 127.0.0.1 with a port of the
// system's choice: it records every plain HTTP request and answers it with a
// fixed reply, and accepts WebSocket upgrades and echoes every message back.
// Plus a blocking raw-socket client and helpers to hold ports busy.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::test {

// One request the peer received: the request line's parts, headers in order and body.
struct PeerRequest {
  std::string method;
  std::string target;
  int version = 11;  // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool websocket = false;

  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class DevServerPeer {
 public:
  // Listen on 127.0.0.1:`port` (0: the system's choice) and serve on a thread of its own.
  explicit DevServerPeer(std::uint16_t port = 0);
  ~DevServerPeer();
  DevServerPeer(const DevServerPeer&) = delete;
  DevServerPeer& operator=(const DevServerPeer&) = delete;

  std::uint16_t port() const;
  // Every request so far, in order of arrival.
  std::vector<PeerRequest> requests() const;
  // Wait until a request for `path` (target without query) came; the first such.
  std::optional<PeerRequest> wait_for(std::string_view path, std::chrono::milliseconds limit) const;
  // The body of the reply to plain requests ("dev:" and the target by default).
  void set_reply_body(std::string body);

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// A blocking TCP client of 127.0.0.1.
class RawClient {
 public:
  // Connect to 127.0.0.1:`port`; throws when it cannot.
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Send every byte; false when the connection broke.
  bool send(std::string_view bytes);
  // Close the writing side.
  void shutdown_send();
  // Read until the peer closes or `limit` passes; what arrived.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Read until `count` bytes arrived, the peer closed or `limit` passed.
  std::string read_some(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the peer closed (or reset) within `limit` without sending anything.
  bool closed_without_reply(std::chrono::milliseconds limit = std::chrono::seconds(5));
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// Send `request` to 127.0.0.1:`port`, read the whole reply until the server closes.
std::string raw_exchange(std::uint16_t port, std::string_view request);

// A listening socket that keeps a port busy on 127.0.0.1 or ::1.
class BusyPort {
 public:
  enum class Address { v4, v6 };
  // Bind and listen on `port` (0: any); throws when it cannot.
  explicit BusyPort(std::uint16_t port = 0, Address address = Address::v4);
  ~BusyPort();
  BusyPort(BusyPort&& other) noexcept;
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// True when the machine can bind ::1.
bool has_ipv6_loopback();
// Port 65535 held busy on 127.0.0.1, the last port there is; none when something
// else holds it. It lies above the ephemeral range, so no parallel test is handed it.
std::optional<BusyPort> hold_last_port();
// The first port of `count` consecutive ports free on 127.0.0.1 and ::1, from a
// random start in a high range (for tests that need fixed neighbouring ports).
std::uint16_t find_free_port_run(int count);

}  // namespace kivo::test
