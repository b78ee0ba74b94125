/*
 * Gives tests scoped surroundings: a temporary folder, a working directory and environment
 * variables, each put in place by a constructor and undone by its destructor. It also runs a
 * coroutine to its end from ordinary blocking code. The working directory and the environment
 * belong to the whole process, so other threads see those changes too, and nested scopes must end
 * in reverse order.
 */
#include "temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "service/util/fs.hpp"
#include "service/util/runtime.hpp"

namespace kivo::test {

TempDir::TempDir() {
  m_path = fs::temp_directory_path() / ("kivo-test-" + new_uuid());
  fs::create_directories(m_path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make read-only trees at times; open them up before removing.
  for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    // Permissions are widened before the iterator advances, so a locked folder can be entered on
    // the next step. Links are skipped because the change would land on their target, possibly
    // outside the tree.
    if (!it->is_symlink(e2)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
  }
  fs::remove_all(m_path, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view contents) const {
  auto full = m_path / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return full;
}

std::string TempDir::read(const fs::path& relative) const {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(relative.is_absolute() ? relative : m_path / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

void run_async(boost::asio::awaitable<void> task, std::chrono::milliseconds deadline) {
  Runtime rt(4);
  std::promise<void> done;
  auto fut = done.get_future();
  // The completion handler receives a null pointer on success, otherwise the exception that left
  // the task.
  boost::asio::co_spawn(rt.context(), std::move(task), [&done](std::exception_ptr ep) {
    if (ep)
      done.set_exception(ep);
    else
      done.set_value();
  });
  if (fut.wait_for(deadline) != std::future_status::ready) {
    // The runtime cannot be joined while the task hangs; leaving is the only way out.
    std::fprintf(stderr, "run_async: task did not finish within the deadline\n");
    // _Exit runs no destructors, so a TempDir alive at this point leaves its folder behind.
    std::_Exit(3);
  }
  // Rethrows the task's exception on the calling thread, where the test can report it.
  fut.get();
}

ScopedCwd::ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(m_old, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) {
  if (const char* old = std::getenv(m_name.c_str())) {
    m_had = true;
    // Copied before the change below, which may invalidate the pointer from getenv.
    m_old = old;
  }
  if (value)
    ::setenv(m_name.c_str(), value, 1);
  else
    ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  // m_had tells a variable that was empty, and is set to empty again, from one that did not exist.
  if (m_had)
    ::setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

}  // namespace kivo::test
