#pragma once

// The loopback HTTP fixture server shared by every test that needs the network:
// it listens on 127.0.0.1 with a port of the system's choice, serves canned
// responses and files per path, and records every request it receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::test {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: "/path?query", or an absolute URL through a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;

  // The value of the first header named `name` (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // How many headers are named `name` (case-insensitive).
  std::size_t header_count(std::string_view name) const;
};

// How the end of a body is told to the client.
enum class Framing {
  content_length,  // "Content-Length" with the body's size (or `content_length` below)
  chunked,         // "Transfer-Encoding: chunked"
  close,           // no length: the body ends when the connection closes
};

// One canned response.
struct Response {
  int status = 200;
  std::string body;
  // Stream this file as the body instead of `body` (read while sending).
  std::optional<std::filesystem::path> file;
  // Extra headers, sent after the status line in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  Framing framing = Framing::content_length;
  // A raw "Content-Length" value to send instead of the real size; the body is
  // then delimited by closing the connection.
  std::optional<std::string> content_length;
  // Wait this long before sending the head.
  std::chrono::milliseconds head_delay{0};
  // Send the head, then wait for release_stalls() (or the server's end) before any body byte.
  bool stall_before_body = false;
  // After this many body bytes, wait for the next release_stalls() (or the server's end).
  std::optional<std::size_t> stall_after;
  // Send `body` again and again without end (until the client goes away).
  bool endless = false;
  // Body bytes per send, with `chunk_delay` between sends.
  std::size_t chunk_size = 64 * 1024;
  std::chrono::milliseconds chunk_delay{0};
};

// Build responses for the common cases.
Response bytes_response(std::string body, int status = 200);
Response file_response(std::filesystem::path file);
Response redirect_response(std::string location, int status = 302);

// Unset every proxy variable for the lifetime of the object, so that requests
// to the loopback server go straight to it.
class ScopedNoProxy {
 public:
  ScopedNoProxy();
  ~ScopedNoProxy();
  ScopedNoProxy(const ScopedNoProxy&) = delete;
  ScopedNoProxy& operator=(const ScopedNoProxy&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<Response(const RecordedRequest&)>;

  // Bind 127.0.0.1:0 and start serving on a thread of its own.
  LoopbackHttpServer();
  // Stop accepting, end every connection (stalled ones too) and join the threads.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  // base_url() followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;

  // Answer requests for `path` (the target without its query) with `response`.
  void serve(std::string path, Response response);
  void serve_bytes(std::string path, std::string body, int status = 200);
  void serve_file(std::string path, std::filesystem::path file);
  void redirect(std::string path, std::string location, int status = 302);
  // Answer requests for `path` with whatever `handler` returns (called on a connection thread).
  void handle(std::string path, Handler handler);

  // Let every response stalled now go on; a stall reached later waits again.
  void release_stalls();
  // How many responses wait in a stall now (their part before it sent).
  std::size_t stalled() const;

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  // The requests whose target (without query) is `path`.
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  std::size_t request_count(std::string_view path) const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool send_all(int fd, std::string_view bytes);
  bool wait_released();
  bool sleep_for(std::chrono::milliseconds d);
  void send_response(int fd, const Response& r);

  int m_listen_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_accept_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  // release_stalls() calls so far: a stall waits for the next one.
  std::size_t m_releases = 0;
  std::size_t m_stalled = 0;
  std::map<std::string, Handler, std::less<>> m_routes;
  std::vector<RecordedRequest> m_requests;
  std::vector<std::thread> m_connection_threads;
  std::vector<int> m_open_fds;
};

}  // namespace kivo::test
