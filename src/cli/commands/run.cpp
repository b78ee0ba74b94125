// The `run` command: the browser build through the static web server, or the
// native engine of the active version, both against the dev server on 6020.

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/commands/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/ui/terminal.hpp"
#include "service/engine/download.hpp"
#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/project/multires.hpp"
#include "service/project/project_files.hpp"
#include "service/run/shutdown_signal.hpp"
#include "service/run/terminal_loan.hpp"
#include "service/server/static_files.hpp"
#include "service/server/web_server.hpp"
#include "service/util/process.hpp"

namespace kivo::cli {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

asio::awaitable<Result<int>> run_web(const fs::path& root, const std::string& version, std::uint16_t port,
                                     const TaskContext& ctx) {
  using namespace asio::experimental::awaitable_operators;
  auto engine_dir = find_web_engine_dir(root, version);
  if (!engine_dir) co_return fail(std::move(engine_dir.error()));
  auto server = co_await start_web_server_with_default_dev_port(root, *engine_dir, port);
  if (!server) co_return fail(std::move(server.error()));
  // Caught before the lines below invite it: a Ctrl+C that came before the
  // wait started would otherwise end the process without shutting down.
  ShutdownSignal signal = co_await ShutdownSignal::install();
  ctx.status(server->url);
  ctx.log(LogLevel::success, "Web engine server running at " + server->url);
  ctx.log(LogLevel::info, "Serving files from:");
  ctx.log(LogLevel::info, "  1. " + engine_dir->string() + " (engine)");
  ctx.log(LogLevel::info, "  2. " + root.string() + " (project)");
  ctx.log(LogLevel::info, "Press Ctrl+C to stop.");
  auto signal_wait = signal.wait();
  auto cancel_wait = ctx.cancel.wait_until_cancelled();
  co_await (std::move(signal_wait) || std::move(cancel_wait));
  ctx.log(LogLevel::info, "Shutting down server...");
  server->shutdown();
  co_return 0;
}

asio::awaitable<Result<int>> run_native(const fs::path& root, const std::string& version, const TaskContext& ctx) {
  using namespace asio::experimental::awaitable_operators;
  std::string_view platform = k_host_platform;
  auto dir = engine_platform_dir(root, version, platform);
  if (!dir) co_return fail(std::move(dir.error()));
  // A download killed between its record and its swap left the recorded tree beside its folder.
  settle_engine_version_dir(dir->parent_path());
  auto name = engine_executable_name(platform);
  if (!name) co_return fail("Unsupported native platform: " + std::string(platform));
  fs::path executable = *dir / *name;
  std::error_code ec;
  if (!fs::is_regular_file(executable, ec)) {
    co_return fail("Engine binary not found at " + executable.string() +
                   "\nThe engine files may be corrupted. Run \"kivo-devtool download\" to re-download.");
  }
  ctx.log(LogLevel::info, "Starting native engine: " + executable.string());
  ctx.log(LogLevel::info, "Working directory: " + root.string());

  // Caught before the engine exists: the engine has a process group of its own,
  // so a Ctrl+C in between would end this process and leave the engine running.
  ShutdownSignal signal = co_await ShutdownSignal::install();
  process::Command command(executable.string(),
                           {"--entry", "http://localhost:" + std::to_string(k_default_dev_port) + "/index.json"});
  command.cwd = root;
  command.in = process::Stdio::inherit;
  command.out = process::Stdio::inherit;
  command.err = process::Stdio::inherit;
  command.group = process::Group::own;
  auto child = process::Child::spawn(command);
  if (!child) co_return fail(std::move(child.error()).context("Failed to start " + executable.string()));

  // On a terminal the engine's group is the foreground job while it runs, so
  // that it can read the terminal and Ctrl+C and Ctrl+Z reach it.
  Result<int> result = k_interrupted_exit;
  {
    const pid_t group = child->pid();
    TerminalLoan terminal(group);
    auto exit_wait = child->wait();
    auto signal_wait = signal.wait();
    auto stops = terminal.follow_stops(group);
    auto first = co_await (std::move(exit_wait) || std::move(signal_wait) || std::move(stops));
    if (first.index() == 0) {
      auto& status = std::get<0>(first);
      if (!status) {
        result = fail(std::move(status.error()));
      } else if (terminal.active() && status->signal == SIGINT) {
        // Ctrl+C on the terminal reached the engine's group, not this process:
        // the same end as a Ctrl+C caught here, and nothing of the group stays
        // (the group's id is not handed out again while a member lives).
        ::kill(-group, SIGKILL);
        result = k_interrupted_exit;
      } else {
        result = status->code_or_one();
      }
    } else {
      child->kill();
      auto ended = co_await child->wait();
      (void)ended;
    }
  }
  co_return result;
}

asio::awaitable<Result<int>> run_in_project(const RunArgs& args, const TaskContext& ctx) {
  auto root = require_project_root();
  if (!root) co_return fail(std::move(root.error()));
  auto report = scan_multi_res_assets(*root);
  if (!report) co_return fail(std::move(report.error()));
  report_multi_res_findings(*report, ctx.task_id, ctx.events);
  auto meta = load_engine_meta(engine_meta_path(*root));
  if (!meta || !meta->active) co_return fail("No active engine version. Run \"kivo-devtool download\" first.");
  std::string version = meta->active->version;
  if (args.web) {
    auto r = co_await run_web(*root, version, args.port, ctx);
    co_return r;
  }
  auto r = co_await run_native(*root, version, ctx);
  co_return r;
}

}  // namespace

asio::awaitable<Result<int>> run_run(RunArgs args) {
  auto reporter = co_await start_cli_task_reporter();
  auto result = co_await run_in_project(args, reporter.context());
  co_await reporter.finish();
  co_return result;
}

}  // namespace kivo::cli
