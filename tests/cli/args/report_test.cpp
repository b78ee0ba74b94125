/*
 * Checks how a command's result becomes an exit status and the text on standard error. Every case
 * points descriptor 2 at a temporary file, calls report_command_result, compares the status, then
 * reads the file back, which also puts the real standard error in place again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/app.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli {
namespace {

// Send standard error to a file for the lifetime of the object (so it is not a terminal).
class CapturedStderr {
 public:
  CapturedStderr() : m_file(m_dir.path() / "stderr") {
    // Flushed before the swap, so text buffered earlier goes to the old standard error and not
    // into the file.
    std::fflush(stderr);
    m_saved = dup(2);
    int fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    // Restoring flushes pending text into the file before it is read. The destructor's later call
    // finds m_saved at -1 and returns.
    restore();
    return m_dir.read(m_file);
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    m_saved = -1;
  }
  test::TempDir m_dir;
  std::filesystem::path m_file;
  int m_saved = -1;
};

TEST(ReportCommandResult, TurnsResultsIntoExitStatusAndOneLine) {
  struct Case {
    const char* name;
    Result<int> result;
    int status;
    std::string err;
  } const cases[] = {
      {"status passes through", 3, 3, ""},
      {"success", 0, 0, ""},
      {"cancelled prompt", fail("Operation cancelled by user.", ErrorKind::user_cancelled), 0, "info: Cancelled.\n"},
      {"cancelled under context", fail(Error("Operation cancelled by user.", ErrorKind::user_cancelled).context("Asking")),
       0, "info: Cancelled.\n"},
      {"error with a cause", fail(Error("Connection refused").context("Failed to fetch versions.json")), 1,
       "error: Failed to fetch versions.json: Connection refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStderr capture;
    int status = report_command_result(c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(capture.text(), c.err);
  }
}

}  // namespace
}  // namespace kivo::cli
