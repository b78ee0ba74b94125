// Native mode: start the project's engine executable with the endpoint in its
// parameters, relay its standard output, and watch it until it ends or the
// session stops it.

#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/session_modes.hpp"
#include "service/engine/download.hpp"
#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/util/fs.hpp"
#include "service/util/notify.hpp"
#include "service/util/process.hpp"

namespace kivo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

void write_fd2(std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;  // a failed write is ignored
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Copy the engine's standard output to our standard error line by line; the
// pipe is drained to its end whatever the lines hold. A line that is not UTF-8
// (a log that quotes a file's raw bytes, say) is shown with replacement
// characters, and the lines after it still come through.
asio::awaitable<void> relay_engine_output_task(process::Pipe out) {
  // One write per line, so output the engine writes to the same terminal
  // cannot land between a line and its line feed. The callback is named first
  // (docs/architecture.md, "Temporaries in a co_await").
  std::string text;
  std::function<bool(std::string_view)> on_line = [&text](std::string_view line) {
    text.assign(line);
    text.push_back('\n');
    write_fd2(text);
    return true;
  };
  co_await process::read_lines(std::move(out), std::move(on_line), process::InvalidLines::replace);
}

asio::awaitable<void> monitor_on_strand(process::Child& child, OneshotReceiver<bool>& stop,
                                        std::shared_ptr<DebugHost> host, std::optional<DebugEventSender> events) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (child.wait() || stop.recv());
  if (first.index() == 1) {
    // Stopped, or the session went away without stopping: end the engine's group.
    child.kill();
    (void)co_await child.wait();
    co_return;
  }
  host->shutdown();
  if (events) (void)events->send(debug_event::EngineExited{});
}

asio::awaitable<void> native_engine_monitor_task(process::Child child, OneshotReceiver<bool> stop,
                                                 std::shared_ptr<DebugHost> host,
                                                 std::optional<DebugEventSender> events) {
  co_await on_own_strand(monitor_on_strand(child, stop, std::move(host), std::move(events)));
}

}  // namespace

asio::awaitable<Result<DebugSession>> start_native_session(DebugSessionOptions& options, const SessionSetup& setup,
                                                           std::shared_ptr<DebugHost> host) {
  const std::string platform(k_host_platform);
  auto exe_name = engine_executable_name(platform);
  if (!exe_name) co_return fail("Unsupported native platform: " + platform);
  auto dir = engine_platform_dir(setup.project_root, setup.engine_version, platform);
  if (!dir) co_return fail(std::move(dir.error()));
  // A download killed between its record and its swap left the recorded tree beside its folder.
  settle_engine_version_dir(dir->parent_path());
  fs::path exe = *dir / std::string(*exe_name);
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) {
    co_return fail("Engine binary not found at " + exe.string() +
                   "\nThe engine files may be corrupted. Run \"kivo-devtool download\" to re-download.");
  }
  std::string entry =
      options.entry ? *options.entry : "http://localhost:" + std::to_string(setup.dev_port) + "/index.json";
  json::Value params = json::Value::object();
  params["engineDebugWsUrl"] = setup.endpoint_url;
  params["engineDebugSessionId"] = host->session_id();
  write_session_status("info: Starting native engine: " + exe.string() + "\n");

  process::Command command(exe.string(), {"--entry", entry, "--params", json::to_compact(params)});
  if (options.headless) command.args.push_back("--headless");
  command.cwd = setup.project_root;
  command.in = process::Stdio::null;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::inherit;
  command.group = process::Group::own;
  // Reported before the engine runs: once it runs, its hello may reach the
  // channel first, and a window would see "connected" turn into "listening".
  if (options.events) {
    (void)options.events->send(
        debug_event::SessionStarted{std::nullopt, std::nullopt, host->port(), options.headless, DebugMode::native});
  }
  auto child = process::Child::spawn(command);
  if (!child) co_return fail(std::move(child.error()));

  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, relay_engine_output_task(child->take_stdout()), asio::detached);
  auto [stop_tx, stop_rx] = oneshot_channel<bool>();
  DebugSession session;
  session.engine_monitor =
      co_await start_task(native_engine_monitor_task(std::move(*child), std::move(stop_rx), host, options.events));
  session.engine_stop.emplace(std::move(stop_tx));
  session.host = std::move(host);
  session.headless = options.headless;
  session.mode = DebugMode::native;
  co_return session;
}

}  // namespace kivo
