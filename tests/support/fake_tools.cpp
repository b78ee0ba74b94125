/*
 * Gives tests small shell scripts in place of real tools, a private bin folder to hold them,
 * linked npm packages, and ways to collect task events and stderr output. Scripts all go through
 * write_script, which makes them executable. The folder and the stderr capture are undone by their
 * destructors, so they must outlive the code that relies on them.
 */
#include "fake_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "service/util/fs.hpp"
#include "service/util/process.hpp"
#include "support/archive_builder.hpp"

namespace kivo::test {

fs::path write_script(const fs::path& path, std::string_view body) {
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the stream, so the full script is written out before the mode changes
    // and a caller can run it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    if (!body.empty() && body.back() != '\n') out << "\n";
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

fs::path write_managed_node(const fs::path& home, std::string_view folder, std::string_view version) {
  return write_script(home / ".kivo" / "node" / fs::path(std::string(folder)) / "bin" / "node",
                      "echo " + std::string(version) + "\n");
}

// Takes only what is queued now and never waits: the first empty try_recv ends it, and events sent
// later are left for the next call.
std::vector<TaskEvent> drain(EventReceiver& events) {
  std::vector<TaskEvent> out;
  for (;;) {
    auto e = events.try_recv();
    if (!e) break;
    out.push_back(std::move(*e));
  }
  return out;
}

std::vector<std::string> log_lines(const std::vector<TaskEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* log = std::get_if<task_event::Log>(&e))
      out.push_back(std::string(log_level_word(log->level)) + ": " + log->text);
  }
  return out;
}

// m_bin is computed from m_root, so m_root must be declared before it in the class. The uuid keeps
// parallel tests apart.
FakeToolDir::FakeToolDir() : m_root(fs::temp_directory_path() / ("kivo-tools-" + new_uuid())), m_bin(m_root / "bin") {
  fs::create_directories(m_bin);
  for (const char* name : {"sh", "sleep", "head", "dirname", "chmod", "touch", "mkdir", "cat", "rm", "pwd"}) {
    // The search uses a fixed path rather than the caller's PATH, which a test may have changed. A
    // tool that is not found is left out without an error.
    auto found = process::find_in_path(name, std::string("/usr/bin:/bin"));
    if (found) fs::create_symlink(*found, m_bin / name);
  }
}

FakeToolDir::~FakeToolDir() {
  // With an error code remove_all does not throw on a filesystem error from the destructor; it
  // deletes the links in bin, not the tools they point to.
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

fs::path FakeToolDir::add(std::string_view name, std::string_view body) const {
  return write_script(m_bin / fs::path(std::string(name)), body);
}

std::string sha256_file_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sha256_hex(bytes);
}

// Package sets are siblings of the default one: if the cache is /c/jiti2-zod4, the set "x" is
// /c/x.
fs::path test_npm_package_set(std::string_view name) { return test_npm_cache().parent_path() / name; }

const fs::path& test_npm_cache() {
  // Worked out once, so later changes to the environment have no effect. An empty variable counts
  // as unset, and the set's folder name is appended to an override too: KIVO_TEST_NPM_CACHE=/c
  // gives /c/jiti2-zod4.
  static const fs::path cache = [] {
    auto env = [](const char* name) -> std::string {
      const char* v = std::getenv(name);
      return v ? v : "";
    };
    if (!env("KIVO_TEST_NPM_CACHE").empty()) return fs::path(env("KIVO_TEST_NPM_CACHE"));
    fs::path base = !env("XDG_CACHE_HOME").empty() ? fs::path(env("XDG_CACHE_HOME")) : fs::path(env("HOME")) / ".cache";
    return base / "kivo-devtool-test-npm";
  }() / "jiti2-zod4";
  return cache;
}

// Taken at start-up, before a test points HOME elsewhere.
[[maybe_unused]] const fs::path& k_cache_at_start = test_npm_cache();

std::optional<std::string> link_test_npm_packages(const fs::path& project) {
  const auto& cache = test_npm_cache();
  // Both packages are checked before anything is created, so a failure leaves the project
  // untouched.
  for (const char* name : {"jiti", "zod"}) {
    if (!fs::is_regular_file(cache / "node_modules" / name / "package.json"))
      return "npm test packages missing from " + cache.string() + ": run scripts/setup_test_deps.sh first";
  }
  fs::create_directories(project / "node_modules");
  for (const char* name : {"jiti", "zod"}) fs::create_directory_symlink(cache / "node_modules" / name, project / "node_modules" / name);
  return std::nullopt;
}

CaptureStderr::CaptureStderr() : m_file(fs::temp_directory_path() / ("kivo-stderr-" + new_uuid())) {
  // Text buffered before the capture must reach the old stderr, so it is flushed before descriptor
  // 2 is redirected.
  std::fflush(stderr);
  m_saved = ::dup(2);
  int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

CaptureStderr::~CaptureStderr() { finish(); }

std::string CaptureStderr::finish() {
  // A negative m_saved means the capture has ended, so the destructor does nothing after an
  // explicit finish, and a second call returns an empty string.
  if (m_saved < 0) return {};
  std::fflush(stderr);
  ::dup2(m_saved, 2);
  ::close(m_saved);
  m_saved = -1;
  std::ifstream in(m_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::remove(m_file, ec);
  return text;
}

}  // namespace kivo::test
