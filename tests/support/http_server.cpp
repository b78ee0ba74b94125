/*
 * Runs a small HTTP/1.1 server on threads: one accepts connections, and each connection gets its
 * own thread that reads one request, records it, looks up a handler by path and sends the answer,
 * then closes. Routes, recorded requests, open sockets and stall counters are shared under
 * m_mutex, while m_cv wakes the stalled and delayed responses. Blocking socket waits are cut into
 * short polls that check m_stopping, and helpers return false once the server stops, so that the
 * destructor can join every thread.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kivo::test {

namespace {

// The longest a socket wait goes on before it looks at m_stopping again, and so roughly what it
// can add to the server's shutdown.
constexpr auto k_poll_ms = 50;
// Checked before each read, so the buffer can pass this by up to one 16 KiB chunk before the
// request is given up.
constexpr std::size_t k_max_head = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view path_of(std::string_view target) {
  // A proxy request carries an absolute URL; route it by its path.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

Response bytes_response(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response file_response(std::filesystem::path file) {
  Response r;
  r.file = std::move(file);
  return r;
}

Response redirect_response(std::string location, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// An unset variable is saved as nullopt, apart from an empty one, so that the destructor can
// restore either state. The environment belongs to the whole process, so other threads should not
// be reading it meanwhile.
ScopedNoProxy::ScopedNoProxy() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
}

ScopedNoProxy::~ScopedNoProxy() {
  for (const auto& [name, value] : m_saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

// Port 0 lets the system pick a free port, which getsockname() then reports. The socket listens
// before the constructor returns, so a client may connect at once and wait in the backlog.
LoopbackHttpServer::LoopbackHttpServer() {
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen_fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen_fd, 64) != 0) {
    ::close(m_listen_fd);
    throw std::runtime_error("bind/listen: " + std::string(std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the shared members right away.
  m_accept_thread = std::thread([this] { accept_loop(); });
}

// The order matters: raise the flag, wake whoever blocks, join the accept thread so that no
// connection thread can be added any more, and only then collect and join those. The listening
// socket is closed once nobody polls it.
LoopbackHttpServer::~LoopbackHttpServer() {
  m_stopping = true;
  {
    // Taking the mutex after setting the flag also prevents a lost wake-up: a waiter has either
    // seen the flag or is already waiting when notify_all() runs.
    std::lock_guard g(m_mutex);
    for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  m_cv.notify_all();
  m_accept_thread.join();
  std::vector<std::thread> threads;
  {
    // The threads are moved out so that the joins happen without the mutex, which each connection
    // thread needs once more before it ends.
    std::lock_guard g(m_mutex);
    threads.swap(m_connection_threads);
  }
  for (auto& t : threads) t.join();
  ::close(m_listen_fd);
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string LoopbackHttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void LoopbackHttpServer::serve(std::string path, Response response) {
  // The handler owns the response and returns a copy per request, so a route can be asked any
  // number of times.
  handle(std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

void LoopbackHttpServer::serve_bytes(std::string path, std::string body, int status) {
  serve(std::move(path), bytes_response(std::move(body), status));
}

void LoopbackHttpServer::serve_file(std::string path, std::filesystem::path file) {
  serve(std::move(path), file_response(std::move(file)));
}

void LoopbackHttpServer::redirect(std::string path, std::string location, int status) {
  serve(std::move(path), redirect_response(std::move(location), status));
}

// A second call for the same path replaces the handler; requests already being answered keep their
// own copy.
void LoopbackHttpServer::handle(std::string path, Handler handler) {
  std::lock_guard g(m_mutex);
  m_routes[std::move(path)] = std::move(handler);
}

void LoopbackHttpServer::release_stalls() {
  {
    std::lock_guard g(m_mutex);
    ++m_releases;
  }
  m_cv.notify_all();
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard g(m_mutex);
  return m_requests;
}

// Compares without the query, so `path` must not contain one: "/a" finds "/a?x=1", but "/a?x=1"
// finds nothing.
std::vector<RecordedRequest> LoopbackHttpServer::requests_for(std::string_view path) const {
  std::lock_guard g(m_mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : m_requests)
    if (path_of(r.target) == path) out.push_back(r);
  return out;
}

std::size_t LoopbackHttpServer::request_count(std::string_view path) const { return requests_for(path).size(); }

void LoopbackHttpServer::accept_loop() {
  while (!m_stopping) {
    pollfd p{m_listen_fd, POLLIN, 0};
    int n = ::poll(&p, 1, k_poll_ms);
    if (n <= 0) continue;
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Socket and thread are registered under one lock, so the destructor finds both. A finished
    // thread stays in the list until the destructor joins it.
    std::lock_guard g(m_mutex);
    m_open_fds.push_back(fd);
    m_connection_threads.emplace_back([this, fd] { serve_connection(fd); });
  }
}

// Returns false when the server is stopping. The predicate looks at the flag alone, so a
// release_stalls() notification does not shorten the delay.
bool LoopbackHttpServer::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock g(m_mutex);
  m_cv.wait_for(g, d, [this] { return m_stopping.load(); });
  return !m_stopping;
}

bool LoopbackHttpServer::wait_released() {
  std::unique_lock g(m_mutex);
  ++m_stalled;
  // Remember the count at entry and wait for it to change: a stall that begins at 3 ignores the
  // three earlier releases and goes on at 4. A plain flag would also let later stalls through.
  const std::size_t releases = m_releases;
  m_cv.wait(g, [&] { return m_releases != releases || m_stopping.load(); });
  --m_stalled;
  return !m_stopping;
}

std::size_t LoopbackHttpServer::stalled() const {
  std::lock_guard g(m_mutex);
  return m_stalled;
}

// Returns false when the server stops or the client is gone, and the caller then gives up the
// response. The send never blocks, so a client that stops reading cannot keep the thread from
// seeing m_stopping.
bool LoopbackHttpServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (m_stopping) return false;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, k_poll_ms);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test process. The call may take only part of the bytes; the loop sends the rest.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void LoopbackHttpServer::serve_connection(int fd) {
  std::string buffer;
  // Read the request head (and a body announced by Content-Length).
  auto read_more = [&]() -> bool {
    while (!m_stopping) {
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, k_poll_ms);
      if (n < 0 && errno != EINTR) return false;
      if (n <= 0) continue;
      char chunk[16384];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    return false;
  };
  std::size_t head_end;
  bool ok = true;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > k_max_head || !read_more()) {
      ok = false;
      break;
    }
  }
  RecordedRequest req;
  if (ok) {
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the method "GET" and the
    // six-character target "/a?x=1".
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
      auto e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    // Without a Content-Length the body counts as empty. Part of the body may have arrived with
    // the head, so the loop compares the whole buffer with head, four separator bytes and body.
    std::size_t body_len = 0;
    if (auto cl = req.header("Content-Length")) body_len = std::stoull(*cl);
    while (ok && buffer.size() < head_end + 4 + body_len) ok = read_more();
    if (ok) req.body = buffer.substr(head_end + 4, body_len);
  }
  if (ok) {
    // The handler is copied under the lock but called outside it, so it may use the server's own
    // methods and a slow one does not hold up other connections. Recording comes first, so a
    // client that has its answer can already find its request in requests().
    Handler handler;
    {
      std::lock_guard g(m_mutex);
      m_requests.push_back(req);
      if (auto it = m_routes.find(path_of(req.target)); it != m_routes.end()) handler = it->second;
    }
    Response response = handler ? handler(req) : bytes_response("not found", 404);
    send_response(fd, response);
  }
  ::shutdown(fd, SHUT_WR);
  {
    // Forget the descriptor before closing it; otherwise the destructor could shut down an
    // unrelated socket that was given the same number.
    std::lock_guard g(m_mutex);
    std::erase(m_open_fds, fd);
  }
  ::close(fd);
}

// Goes through the optional delay, the head, the stall before the body, the body pieces and a last
// stall. Any early return makes the caller close the connection, which leaves the client with a
// truncated response.
void LoopbackHttpServer::send_response(int fd, const Response& r) {
  if (r.head_delay.count() > 0 && !sleep_for(r.head_delay)) return;

  std::ifstream file;
  std::uint64_t size = 0;
  if (r.file) {
    file.open(*r.file, std::ios::binary);
    size = std::filesystem::file_size(*r.file);
  } else {
    size = r.body.size();
  }

  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_of(r.status)) + "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  bool chunked = r.framing == Framing::chunked;
  if (r.content_length)
    head += "Content-Length: " + *r.content_length + "\r\n";
  else if (chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (r.framing == Framing::content_length)
    head += "Content-Length: " + std::to_string(size) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;
  if (r.stall_before_body && !wait_released()) return;

  std::uint64_t sent = 0;
  bool stalled = false;
  std::string piece;
  // At least one byte per piece, as a chunk size of 0 would never make progress.
  const std::size_t step = std::max<std::size_t>(1, r.chunk_size);
  auto stall_here = [&]() {
    return r.stall_after && !stalled && sent >= *r.stall_after;
  };
  // An endless response needs a body: with an empty one there would be nothing to send, and the
  // offset below would divide by zero.
  while (sent < size || (r.endless && !r.body.empty())) {
    if (stall_here()) {
      stalled = true;
      if (!wait_released()) return;
    }
    std::uint64_t limit = r.endless ? step : size - sent;
    // Cut the piece so that the stall falls on the exact byte. With 200 bytes, pieces of 64 and
    // stall_after 100, it sends 64 and 36, waits, then sends 64 and 36.
    if (r.stall_after && !stalled) limit = std::min<std::uint64_t>(limit, *r.stall_after - sent);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, limit));
    if (r.file) {
      piece.resize(n);
      file.read(piece.data(), static_cast<std::streamsize>(n));
      piece.resize(static_cast<std::size_t>(file.gcount()));
      // The file became shorter than the size taken at the start, so the response ends early.
      if (piece.empty()) return;
      n = piece.size();
    } else {
      // assign() stops at the body's end, so n is taken again from the piece. An endless "abc" in
      // steps of 2 goes out as "ab", "c", "ab", "c".
      piece.assign(r.body, static_cast<std::size_t>(r.endless ? sent % size : sent), n);
      n = piece.size();
    }
    if (chunked) {
      char len[32];
      // The chunk's length line is hexadecimal: 65536 bytes are announced as "10000". This framing
      // is not counted in `sent`.
      std::snprintf(len, sizeof len, "%zx\r\n", n);
      piece = len + piece + "\r\n";
    }
    if (!send_all(fd, piece)) return;
    sent += n;
    if (r.chunk_delay.count() > 0 && (r.endless || sent < size) && !sleep_for(r.chunk_delay)) return;
  }
  // Catches a stall placed exactly at the body's end, such as stall_after 5 for 5 bytes, where the
  // loop finishes before it can wait. For a chunked body the client still lacks the end marker at
  // this point.
  if (stall_here() && !wait_released()) return;
  if (chunked) send_all(fd, "0\r\n\r\n");
}

}  // namespace kivo::test
