#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace kivo::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed at the end
// of the test even when it fails.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return m_path; }
  // Write `contents` to `relative` (creating parents); return the full path.
  fs::path write(const fs::path& relative, std::string_view contents) const;
  // Read the file at `relative` (or an absolute path).
  std::string read(const fs::path& relative) const;

 private:
  fs::path m_path;
};

// The names of what `dir` holds, sorted; none when it does not exist.
std::vector<std::string> names_in(const fs::path& dir);

// Run `task` on a fresh runtime; end the test program when it takes longer than `deadline`. The
// default lies well past the waits inside a task (tests/support/wait.hpp), so that one of those
// names what never came, even in the thread-sanitized build on a machine whose cores are all busy.
void run_async(boost::asio::awaitable<void> task, std::chrono::milliseconds deadline = std::chrono::seconds(120));

// Change the working directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir);
  ~ScopedCwd();

 private:
  fs::path m_old;
};

// Set or unset an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

}  // namespace kivo::test
