#include "service/server/connection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <boost/asio/write.hpp>

#include "service/server/static_files.hpp"
#include "service/util/runtime.hpp"
#include "service/util/text.hpp"

namespace kivo::web {

namespace fs = std::filesystem;
using boost::system::error_code;

namespace {

// Files up to this size are read in the connection's own task.
constexpr std::uintmax_t k_inline_read_limit = 256 * 1024;

// The open file `fd` up to the `size` bytes fstat found (what a file grows by
// meanwhile waits for the next request, as with the large files); `fd` is closed.
Result<std::string> read_open_file(int fd, std::size_t size) {
  // A size of 0 may also be a file that does not know its size (as in /proc): read to its end.
  bool to_end = size == 0;
  std::string out(to_end ? k_copy_size : size, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = Error::from_errno();
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (to_end && got == out.size()) out.resize(out.size() * 2);
  }
  ::close(fd);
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
asio::awaitable<bool> send_file_body(tcp::socket& socket, int fd, off_t size) {
  error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return false;
  off_t offset = 0;
  while (offset < size) {
    std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, 1 << 30));
    ssize_t n = ::sendfile(socket.native_handle(), fd, &offset, chunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, nothrow);
      if (wec) co_return false;
      continue;
    }
    co_return false;  // a read error, or the file shrank
  }
  co_return true;
}
#endif

}  // namespace

asio::awaitable<void> reply_with_file(tcp::socket& socket, const ParsedRequestHead& head, fs::path file,
                                      bool body_pending) {
  std::string key = extension_key_of(file);
  bool head_only = ascii_iequals(head.method, "HEAD");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    co_await write_http_error_response(socket, 500, "500 Internal Server Error");
    co_await linger_close(socket);
    co_return;
  }
  auto size = static_cast<std::uintmax_t>(st.st_size);
#if defined(__linux__)
  if (size > k_inline_read_limit) {
    // Large files (video, audio, the engine's WebAssembly) go out without
    // being held in memory: the head with the size found now, then the bytes.
    std::string text = file_reply_head(key, size);
    auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(text), nothrow);
    bool sent = !hec;
    if (sent && !head_only) {
      // A plain statement: g++ 12 mishandles co_await inside a conditional expression.
      bool whole = co_await send_file_body(socket, fd, st.st_size);
      sent = whole;
    }
    ::close(fd);
    if (sent && body_pending) co_await linger_close(socket);
    co_return;
  }
#endif
  Result<std::string> bytes = fail("");
  if (size <= k_inline_read_limit) {
    // A small file from the page cache costs less than the two thread hops
    // to the blocking pool and back, as the lookup's own probes do.
    bytes = read_open_file(fd, static_cast<std::size_t>(size));
  } else {
    auto read = [fd, size] { return read_open_file(fd, static_cast<std::size_t>(size)); };
    auto r = co_await run_blocking(std::move(read));
    bytes = std::move(r);
  }
  if (!bytes) {
    co_await write_http_error_response(socket, 500, "500 Internal Server Error");
    co_await linger_close(socket);
    co_return;
  }
  std::string text = file_reply_head(key, bytes->size());
  std::array<asio::const_buffer, 2> buffers{asio::buffer(text), asio::buffer(*bytes)};
  if (head_only) buffers[1] = asio::const_buffer();
  auto [ec, n] = co_await asio::async_write(socket, buffers, nothrow);
  if (ec) co_return;
  if (body_pending) co_await linger_close(socket);
}

}  // namespace kivo::web
