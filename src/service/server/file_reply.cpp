#include "service/server/connection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "service/util/runtime.hpp"
#include "service/util/text.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo::web {

namespace fs = std::filesystem;
using boost::system::error_code;

namespace {

// Files up to this size are read in the connection's own task.
constexpr std::uintmax_t k_inline_read_limit = 256 * 1024;
// Files up to this size may be answered at once on the accepting thread.
constexpr std::uintmax_t k_at_once_limit = 64 * 1024;

// The open file `fd` up to the `size` bytes fstat found (what a file grows by
// meanwhile waits for the next request, as with the large files); `fd` is closed.
Result<std::string> read_open_file(int fd, std::size_t size) {
  const UniqueFd owned(fd);
  // A size of 0 may also be a file that does not know its size (as in /proc): read to its end.
  bool to_end = size == 0;
  std::string out(to_end ? k_copy_size : size, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (to_end && got == out.size()) out.resize(out.size() * 2);
  }
  out.resize(got);
  return out;
}

std::string file_reply_head(std::string_view key, std::uintmax_t length) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type_for_extension(key)) +
                     "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " + std::to_string(length) +
                     "\r\nConnection: close\r\n";
  if (key == ".html") {
    text += "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n";
  }
  text += "\r\n";
  return text;
}

#if defined(__linux__)
// Send `size` bytes of the open file `fd` straight from the page cache,
// waiting whenever the socket is full; false when the transfer broke off.
asio::awaitable<bool> send_file_body(tcp::socket& socket, int fd, off_t size, InputSink& input) {
  off_t offset = 0;
  while (offset < size) {
    std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, 1 << 30));
    ssize_t n = ::sendfile(socket.native_handle(), fd, &offset, chunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool writable = co_await wait_writable(socket, input);
      if (!writable) co_return false;
      continue;
    }
    co_return false;  // a read error, or the file shrank
  }
  co_return true;
}
#endif

asio::awaitable<void> reply_500(tcp::socket& socket) {
  co_await write_http_error_response(socket, 500, "500 Internal Server Error");
  co_await linger_close(socket);
}

}  // namespace

asio::awaitable<void> reply_with_file(tcp::socket& socket, const ParsedRequestHead& head, OpenStaticFile file,
                                      InputSink& input) {
  std::string key = extension_key_of(file.path);
  bool head_only = ascii_iequals(head.method, "HEAD");
  if (!file.fd) {
    co_await reply_500(socket);
    co_return;
  }
  auto size = static_cast<std::uintmax_t>(file.st.st_size);
#if defined(__linux__)
  if (size > k_inline_read_limit) {
    // sendfile has no flag of its own for not waiting.
    error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return;
    // Large files (video, audio, the engine's WebAssembly) go out without
    // being held in memory: the head with the size found now, then the bytes.
    std::string text = file_reply_head(key, size);
    std::array<asio::const_buffer, 1> head_buffer{asio::buffer(text)};
    // The head waits for the first bytes of the body, to leave in one segment with them.
    bool sent = co_await send_all(socket, head_buffer, input, !head_only);
    if (sent && !head_only) {
      // A plain statement, no co_await in a conditional (docs/architecture.md, "Temporaries in a co_await").
      bool whole = co_await send_file_body(socket, file.fd.get(), file.st.st_size, input);
      sent = whole;
    }
    file = OpenStaticFile();
    if (sent) co_await finish_reply(socket, input);
    co_return;
  }
#endif
  Result<std::string> bytes = fail("");
  if (size <= k_inline_read_limit) {
    // A small file from the page cache costs less than the two thread hops
    // to the blocking pool and back.
    bytes = read_open_file(file.release(), static_cast<std::size_t>(size));
  } else {
    auto read = [fd = file.release(), size] { return read_open_file(fd, static_cast<std::size_t>(size)); };
    auto r = co_await run_blocking(std::move(read));
    bytes = std::move(r);
  }
  if (!bytes) {
    co_await reply_500(socket);
    co_return;
  }
  std::string text = file_reply_head(key, bytes->size());
  std::array<asio::const_buffer, 2> buffers{asio::buffer(text), asio::buffer(*bytes)};
  std::span<asio::const_buffer> out(buffers.data(), head_only ? 1 : 2);
  bool sent = co_await send_all(socket, out, input);
  if (sent) co_await finish_reply(socket, input);
}

AtOnce serve_at_once(int fd, const ServedRoots& roots) {
  AtOnce result;
  // With deferred accepting the head is usually here already.
  std::array<char, k_read_size> chunk;
  ssize_t n;
  do {
    n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return result;
  if (n <= 0) {
    // Closed or failed before a head: no reply.
    ::close(fd);
    result.outcome = AtOnce::Outcome::done;
    return result;
  }
  result.received.assign(chunk.data(), static_cast<std::size_t>(n));
  // Only a whole head with nothing after it, for a small file, without a body to come.
  auto end = find_request_head_end(result.received);
  if (!end || *end != result.received.size()) return result;
  HeadParseResult parsed = parse_request_head(result.received);
  if (parsed.state != HeadParse::complete) return result;
  const ParsedRequestHead& head = parsed.head;
  if (head.is_websocket_upgrade || !is_request_for_loopback(head)) return result;
  if (parse_content_length_value(find_content_length_header(head.headers)).value_or(0) > 0) return result;
  auto file = open_static_file(head.target, roots.engine_root, roots.project_root);
  if (!file || !file->fd || !S_ISREG(file->st.st_mode) || file->st.st_size <= 0 ||
      static_cast<std::uintmax_t>(file->st.st_size) > k_at_once_limit) {
    return result;
  }
  auto bytes = read_open_file(file->release(), static_cast<std::size_t>(file->st.st_size));
  if (!bytes) return result;
  std::string text = file_reply_head(extension_key_of(file->path), bytes->size());
  bool head_only = ascii_iequals(head.method, "HEAD");
  std::array<iovec, 2> iov{{{text.data(), text.size()}, {bytes->data(), head_only ? 0 : bytes->size()}}};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = iov.size();
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  std::size_t total = text.size() + iov[1].iov_len;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    ::close(fd);
    result.outcome = AtOnce::Outcome::done;
    return result;
  }
  std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
  if (done == total) {
    // The reply is out: the client learns so at once, and the connection
    // closes at once only when the client has closed its side too. Anything
    // else lingers on the loop: bytes the client sends later would otherwise
    // reset the reply before it is read.
    ::shutdown(fd, SHUT_WR);
    result.input.drain(fd);
    if (!result.input.open) {
      ::close(fd);
      result.outcome = AtOnce::Outcome::done;
      return result;
    }
  } else {
    text += std::string_view(*bytes).substr(0, iov[1].iov_len);
    result.rest = text.substr(std::min(done, text.size()));
  }
  result.outcome = AtOnce::Outcome::finish;
  return result;
}

asio::awaitable<void> finish_at_once(tcp::socket socket, std::string rest, InputSink input) {
  std::array<asio::const_buffer, 1> buffers{asio::buffer(rest)};
  bool sent = co_await send_all(socket, buffers, input);
  if (sent) co_await finish_reply(socket, input);
}

}  // namespace kivo::web
