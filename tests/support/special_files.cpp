/*
 * Creates FIFOs, bound socket files and links to FIFOs, and runs a watchdog thread that releases
 * readers blocked on such FIFOs. The guard's thread sleeps on a condition variable until its limit
 * or the destructor, whichever comes first. Past the limit it sweeps the roots repeatedly and
 * records in an atomic flag that a reader was found. The mutex covers m_done, which the destructor
 * sets before it joins the thread.
 */
#include "support/special_files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kivo::test {

namespace fs = std::filesystem;

const char* special_kind_name(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::fifo: return "FIFO";
    case SpecialKind::socket: return "socket";
    case SpecialKind::link_to_fifo: return "link to a FIFO";
  }
  return "?";
}

void make_special_file(const fs::path& path, SpecialKind kind, const fs::path& fifo_dir) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case SpecialKind::fifo:
      if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
      return;
    case SpecialKind::socket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string name = path.string();
      // The terminating null must fit too: with the 108 bytes Linux gives sun_path, a name of 107
      // bytes passes and one of 108 is refused.
      if (name.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + name);
      std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
      if (fd >= 0) ::close(fd);  // the name stays after the socket is closed
      if (!bound) throw std::runtime_error("bind " + name);
      return;
    }
    case SpecialKind::link_to_fifo: {
      const fs::path dir = fifo_dir.empty() ? path.parent_path() : fifo_dir;
      fs::create_directories(dir);
      // For a path /t/x with no fifo_dir, the FIFO is /t/.x.fifo and the link holds just
      // ".x.fifo", which resolves beside the link. With a fifo_dir the link holds the path as
      // given, so a relative one would be resolved from the link's folder.
      const fs::path fifo = dir / ("." + path.filename().string() + ".fifo");
      fs::remove(fifo, ec);
      if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + fifo.string());
      if (fifo_dir.empty())
        fs::create_symlink(fifo.filename(), path);
      else
        fs::create_symlink(fifo, path);
      return;
    }
  }
}

namespace {

// Open each FIFO below `root` for writing without waiting; true when one had a reader.
bool free_stuck_readers(const fs::path& root) {
  bool any = false;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // is_fifo follows links, so a link below root counts even when its FIFO lies elsewhere.
    if (!it->is_fifo(ec)) continue;
    int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      any = true;
      ::close(fd);  // the reader sees the end of the file
    }
  }
  return any;
}

}  // namespace

StuckReaderGuard::StuckReaderGuard(std::vector<fs::path> roots, std::chrono::seconds limit)
    : m_roots(std::move(roots)) {
  m_thread = std::thread([this, limit] {
    std::unique_lock lk(m_m);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The loop absorbs spurious wakeups; the fixed deadline keeps them from extending the limit.
    while (!m_done) {
      if (m_cv.wait_until(lk, deadline) == std::cv_status::timeout) break;
    }
    if (m_done) return;
    // Past the limit: keep freeing readers until the test is over, since one
    // freed reader may go on to the next FIFO.
    while (!m_done) {
      for (const auto& root : m_roots)
        if (free_stuck_readers(root)) m_stuck = true;
      // Waiting releases the mutex, which is held during a sweep, so the destructor can set m_done
      // here and cut the 200 ms short.
      m_cv.wait_for(lk, std::chrono::milliseconds(200));
    }
  });
}

StuckReaderGuard::~StuckReaderGuard() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the thread's
    // check of m_done and its wait.
    std::lock_guard lk(m_m);
    m_done = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

}  // namespace kivo::test
