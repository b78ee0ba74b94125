#include "service/android/gradle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "service/android/work_tree.hpp"
#include "service/child_output.hpp"
#include "service/util/fs.hpp"
#include "service/util/process.hpp"
#include "service/util/text.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

struct FormatRow {
  std::string_view format;
  GradleFormat gradle;
};
constexpr std::array<FormatRow, 3> k_formats = {{
    {"debug-apk", {":app:assembleDebug", "app/build/outputs/apk/debug/app-debug.apk"}},
    {"release-apk", {":app:assembleRelease", "app/build/outputs/apk/release/app-release.apk"}},
    {"release-aab", {":app:bundleRelease", "app/build/outputs/bundle/release/app-release.aab"}},
}};

// Forward each line of `pipe` to the task's log at `level` until `stop` is set;
// the pipe is drained to its end either way, so Gradle never blocks on it.
boost::asio::awaitable<void> forward_gradle_lines(process::Pipe pipe, TaskContext ctx, LogLevel level,
                                                  std::shared_ptr<std::atomic<bool>> stop) {
  std::function<bool(std::string_view)> on_line = [&ctx, level, stop](std::string_view line) {
    if (stop->load()) return false;
    ctx.child_line(level, std::string(line));
    return true;
  };
  // Gradle and the tools it runs may print in the system's own encoding; such a line is
  // shown with replacement characters instead of ending the log.
  co_await process::read_lines(std::move(pipe), std::move(on_line), process::InvalidLines::replace);
}

boost::asio::awaitable<void> forward_gradle_stdout_task(process::Pipe pipe, TaskContext ctx,
                                                        std::shared_ptr<std::atomic<bool>> stop) {
  co_await forward_gradle_lines(std::move(pipe), std::move(ctx), LogLevel::info, std::move(stop));
}

boost::asio::awaitable<void> forward_gradle_stderr_task(process::Pipe pipe, TaskContext ctx,
                                                        std::shared_ptr<std::atomic<bool>> stop) {
  co_await forward_gradle_lines(std::move(pipe), std::move(ctx), LogLevel::warn, std::move(stop));
}

Error errno_error(int code) { return Error::from_code(std::error_code(code, std::generic_category())); }

// Mode 0755 on the file itself, never on what a link there names. A file with
// other hard links is first replaced by a copy of its own, so that the mode
// of the file those links name elsewhere stays as it was.
Status make_executable(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(errno == ELOOP ? android_link_refused(path) : Error::from_errno());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno());
  if (st.st_nlink > 1) {
    auto bytes = read_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    fs::path copy = path;
    copy += ".copy-" + new_uuid();
    UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!out) return fail(Error::from_errno());
    ScopedRemove remove_copy(copy);
    for (std::string_view rest = *bytes; !rest.empty();) {
      ssize_t n = ::write(out.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(Error::from_errno());
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::rename(copy.c_str(), path.c_str()) != 0) return fail(Error::from_errno());
    remove_copy.release();
    fd = std::move(out);
  }
  if (::fchmod(fd.get(), 0755) != 0) return fail(errno_error(errno));
  return {};
}

}  // namespace

std::optional<GradleFormat> gradle_format(std::string_view format) {
  for (const auto& row : k_formats) {
    if (row.format == format) return row.gradle;
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<fs::path>> run_gradle_build(fs::path work_dir, std::string format,
                                                          std::optional<ReleaseSigning> signing, TaskContext ctx) {
  if (ctx.is_cancelled()) co_return fail("Operation cancelled.");
  auto gradle = gradle_format(format);
  if (!gradle) co_return fail("Unsupported Gradle format: " + format);
  const fs::path wrapper = work_dir / "gradlew";
  // The wrapper is changed and run where it stands; a link would carry both out of the work folder.
  if (auto st = refuse_links_on_path(work_dir, wrapper); !st) co_return fail(std::move(st.error()));
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(wrapper, ec))) {
    co_return fail("Gradle wrapper not found: " + wrapper.string());
  }
  // The template is unpacked without stored modes, so the wrapper is made executable here.
  if (auto st = make_executable(wrapper); !st) co_return fail(std::move(st.error()));

  ctx.log(LogLevel::info, "Running Gradle " + std::string(gradle->task) + "...");
  // The path's own bytes: a folder name that is not UTF-8 must still name the wrapper.
  process::Command cmd(wrapper.native(), {"--no-daemon", std::string(gradle->task)});
  cmd.cwd = work_dir;
  cmd.in = process::Stdio::null;
  cmd.out = process::Stdio::pipe;
  cmd.err = process::Stdio::pipe;
  // Its own group, so that cancelling also ends the daemons and workers Gradle starts.
  cmd.group = process::Group::own;
  if (signing) {
    cmd.set_env("KIVO_KEYSTORE_PATH", signing->keystore_path.native());
    cmd.set_env("KIVO_STORE_PASSWORD", signing->password);
    cmd.set_env("KIVO_KEY_ALIAS", signing->key_alias);
    cmd.set_env("KIVO_KEY_PASSWORD", signing->password);
  }
  auto child = process::Child::spawn(cmd);
  cmd.env.clear();
  if (!child) co_return fail(std::move(child.error()).context("Failed to execute Gradle wrapper"));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Each awaitable is bound to a name first (docs/architecture.md, "Temporaries in a co_await").
  auto out_forward = forward_gradle_stdout_task(child->take_stdout(), ctx.clone(), stop);
  auto out_task = co_await process::start_task(std::move(out_forward));
  auto err_forward = forward_gradle_stderr_task(child->take_stderr(), ctx.clone(), stop);
  auto err_task = co_await process::start_task(std::move(err_forward));

  // On cancellation the forwarders stop logging at once and end with their pipes.
  std::vector<JoinHandle*> forwarders{&out_task, &err_task};
  // Named for the same reason: a closure that holds a share of `stop`.
  std::function<void()> stop_logging = [stop] { stop->store(true); };
  auto exit = co_await wait_for_forwarded_child(*child, std::move(forwarders), ctx.cancel, std::move(stop_logging));
  if (!exit) co_return fail("Gradle build cancelled.");
  if (!*exit) co_return fail(std::move(exit->error()));
  const auto& status = **exit;
  if (!status.success()) co_return fail("Gradle build exited with code " + std::to_string(status.code_or_one()));
  fs::path package = work_dir / std::string(gradle->package_path);
  if (auto st = refuse_links_on_path(work_dir, package); !st) co_return fail(std::move(st.error()));
  if (!fs::is_regular_file(fs::symlink_status(package, ec))) {
    co_return fail("Gradle reported success but artifact was not found: " + package.string());
  }
  co_return package;
}

}  // namespace kivo
