#include "service/node/package_manager.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/child_output.hpp"
#include "service/node/node.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/join_handle.hpp"
#include "service/util/process.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Corepack beside the Node.js in use, else the first one on the process's own PATH.
std::optional<fs::path> find_corepack(const fs::path& node_path) {
  if (node_path.has_parent_path()) {
    auto beside = node_path.parent_path() / "corepack";
    if (is_file(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / "corepack";
      if (is_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

process::Command quiet_command(std::string program, std::vector<std::string> args,
                               const std::optional<std::string>& path_value) {
  process::Command cmd(std::move(program), std::move(args));
  cmd.in = cmd.out = cmd.err = process::Stdio::null;
  if (path_value) cmd.set_env("PATH", *path_value);
  return cmd;
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += " ";
    out += a;
  }
  return out;
}

asio::awaitable<void> forward_lines(process::Pipe pipe, TaskContext ctx, LogLevel level) {
  std::function<bool(std::string_view)> on_line = [&ctx, level](std::string_view line) {
    ctx.child_line(level, std::string(line));
    return true;
  };
  co_await process::read_lines(std::move(pipe), std::move(on_line));
}

}  // namespace

std::string_view package_manager_name(PackageManager manager) {
  switch (manager) {
    case PackageManager::yarn: return "yarn";
    case PackageManager::pnpm: return "pnpm";
    case PackageManager::npm: return "npm";
  }
  return "npm";
}

PackageManager detect_package_manager(const fs::path& project_dir) {
  auto text = read_file_utf8(project_dir / "package.json");
  if (text) {
    auto value = json::parse(*text);
    if (value && value->is_object()) {
      auto it = value->find("packageManager");
      if (it != value->end() && it->is_string()) {
        const auto& name = it->get_ref<const std::string&>();
        if (name.starts_with("yarn")) return PackageManager::yarn;
        if (name.starts_with("pnpm")) return PackageManager::pnpm;
        if (name.starts_with("npm")) return PackageManager::npm;
      }
    }
  }
  if (is_file(project_dir / "yarn.lock")) return PackageManager::yarn;
  if (is_file(project_dir / "pnpm-lock.yaml")) return PackageManager::pnpm;
  return PackageManager::npm;
}

bool package_manager_responds(PackageManager manager, const std::optional<std::string>& path_value) {
  auto status = process::run_and_wait(quiet_command(std::string(package_manager_name(manager)), {"--version"}, path_value));
  return status && status->success();
}

std::vector<PackageManager> list_working_package_managers(const std::optional<std::string>& path_value) {
  std::vector<PackageManager> out;
  for (auto m : {PackageManager::yarn, PackageManager::pnpm, PackageManager::npm}) {
    if (package_manager_responds(m, path_value)) out.push_back(m);
  }
  return out;
}

namespace {

// ensure_package_manager_available, with the first "--version" answer already
// known when `responded` holds it.
PackageManager ensure_available(PackageManager detected, const fs::path& node_path,
                                const std::optional<std::string>& path_value, const TaskContext& ctx,
                                std::optional<bool> responded) {
  if (detected == PackageManager::npm) return detected;
  if (responded ? *responded : package_manager_responds(detected, path_value)) return detected;
  std::string name(package_manager_name(detected));
  std::string fallback = name + " was not found in PATH; falling back to npm.";
  auto corepack = find_corepack(node_path);
  if (!corepack) {
    ctx.log(LogLevel::warn, fallback);
    return PackageManager::npm;
  }
  ctx.log(LogLevel::info, name + " not found; enabling via Corepack...");
  auto enabled = process::run_and_wait(quiet_command(corepack->string(), {"enable"}, path_value));
  if (enabled && enabled->success() && package_manager_responds(detected, path_value)) {
    ctx.log(LogLevel::success, "Enabled " + name + " via Corepack.");
    return detected;
  }
  ctx.log(LogLevel::warn, fallback);
  return PackageManager::npm;
}

}  // namespace

PackageManager ensure_package_manager_available(PackageManager detected, const fs::path& node_path,
                                                const std::optional<std::string>& path_value,
                                                const TaskContext& ctx) {
  return ensure_available(detected, node_path, path_value, ctx, std::nullopt);
}

asio::awaitable<void> forward_child_stdout_task(process::Pipe pipe, TaskContext ctx) {
  co_await forward_lines(std::move(pipe), std::move(ctx), LogLevel::info);
}

asio::awaitable<void> forward_child_stderr_task(process::Pipe pipe, TaskContext ctx) {
  co_await forward_lines(std::move(pipe), std::move(ctx), LogLevel::warn);
}

namespace {

// The manager reads package.json itself, and would wait for good on a FIFO
// there: anything but a regular file is refused first, with its path.
Status refuse_special_package_json(const fs::path& project_dir) {
  const fs::path file = project_dir / "package.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  auto opened = open_regular_file(file);
  if (!opened) return fail(std::move(opened.error()));
  return {};
}

}  // namespace

struct PackageManagerProbe::State {
  PackageManager detected = PackageManager::npm;
  // The PATH value the manager was asked under: the one the Node.js that is
  // likeliest to answer gives (the first managed candidate, else none).
  std::optional<std::string> asked_path;
  // Written by the probes' tasks on the caller's runtime, read after their
  // join; empty when a probe was not started or threw (the run then asks again).
  std::optional<Result<NodeInfo>> node;
  std::optional<bool> responds;
  std::optional<JoinHandle> node_task;
  std::optional<JoinHandle> responds_task;  // none for npm, which is never asked
};

namespace {

asio::awaitable<void> probe_node_task(std::shared_ptr<PackageManagerProbe::State> state) {
  // The pool thread only runs the job; the answer is stored here, on the runtime.
  auto job = []() -> std::optional<Result<NodeInfo>> {
    try {
      auto found = find_node();
      if (found) return Result<NodeInfo>(std::move(*found));
      return Result<NodeInfo>(fail(std::string(k_node_not_found)));
    } catch (...) {
      return std::nullopt;
    }
  };
  state->node = co_await run_blocking(std::move(job));
}

asio::awaitable<void> probe_manager_task(std::shared_ptr<PackageManagerProbe::State> state) {
  auto job = [manager = state->detected, path = state->asked_path]() -> std::optional<bool> {
    try {
      return package_manager_responds(manager, path);
    } catch (...) {
      return std::nullopt;
    }
  };
  state->responds = co_await run_blocking(std::move(job));
}

}  // namespace

asio::awaitable<PackageManagerProbe> PackageManagerProbe::start(fs::path project_dir) {
  auto state = std::make_shared<State>();
  // The manager may read package.json to answer; a FIFO there would hold it for good.
  if (!refuse_special_package_json(project_dir)) co_return PackageManagerProbe(state);
  // What the manager probe asks is settled first, so that nothing that may
  // throw comes between the tasks' starts and the caller's hold on them.
  state->detected = detect_package_manager(project_dir);
  if (state->detected != PackageManager::npm) {
    auto candidates = managed_node_candidates();
    if (!candidates.empty()) state->asked_path = path_env_with_prepended_dir(candidates.front().parent_path());
  }
  // A task's first step runs here, before start_task returns: its child is on
  // its way while the caller goes on.
  auto node_probe = probe_node_task(state);
  JoinHandle node_task = co_await start_task(std::move(node_probe));
  state->node_task.emplace(std::move(node_task));
  if (state->detected != PackageManager::npm) {
    auto manager_probe = probe_manager_task(state);
    JoinHandle manager_task = co_await start_task(std::move(manager_probe));
    state->responds_task.emplace(std::move(manager_task));
  }
  co_return PackageManagerProbe(state);
}

asio::awaitable<void> PackageManagerProbe::settle() {
  // Not raced against anything (a join that gave way would leave its task running).
  if (m_state->node_task) co_await m_state->node_task->join();
  if (m_state->responds_task) co_await m_state->responds_task->join();
  m_state->node_task.reset();
  m_state->responds_task.reset();
}

asio::awaitable<Status> run_package_manager_command(fs::path project_dir, std::vector<std::string> args,
                                                    std::string label, TaskContext ctx,
                                                    std::optional<PackageManagerProbe> probe) {
  // Both early probes are waited for first, on every path, so that none outlives the call.
  PackageManagerProbe::State* early = nullptr;
  if (probe) {
    co_await probe->settle();
    early = probe->state().get();
  }
  if (ctx.is_cancelled()) co_return fail("Operation cancelled.");
  if (auto st = refuse_special_package_json(project_dir); !st) co_return st;
  std::optional<Result<NodeInfo>> probed_node;
  if (early) probed_node = std::move(early->node);
  if (!probed_node) probed_node = co_await locate_node_blocking();
  Result<NodeInfo>& node = *probed_node;
  if (!node) co_return fail(std::move(node.error()));

  std::optional<std::string> path_value;
  if (node->source == NodeSource::managed) path_value = path_env_with_prepended_dir(node->path.parent_path());

  auto detected = detect_package_manager(project_dir);
  // The early answer counts only for the same manager asked under the same PATH.
  std::optional<bool> responded;
  if (early && early->detected == detected && early->asked_path == path_value) responded = early->responds;
  PackageManager manager = detected;
  if (detected != PackageManager::npm && responded != true) {
    auto resolve = [detected, node_path = node->path, path_value, job_ctx = ctx.clone(), responded]() {
      return ensure_available(detected, node_path, path_value, job_ctx, responded);
    };
    manager = co_await run_blocking(std::move(resolve));
  }
  std::string name(package_manager_name(manager));

  process::Command cmd(name, args);
  if (path_value) cmd.set_env("PATH", *path_value);
  cmd.cwd = project_dir;
  cmd.in = process::Stdio::null;
  cmd.out = process::Stdio::pipe;
  cmd.err = process::Stdio::pipe;
  auto child = process::Child::spawn(cmd);
  if (!child) co_return fail(std::move(child.error()).context("Failed to launch " + name + " " + join_args(args)));

  auto out_forward = forward_child_stdout_task(child->take_stdout(), ctx.clone());
  auto out_task = co_await process::start_task(std::move(out_forward));
  auto err_forward = forward_child_stderr_task(child->take_stderr(), ctx.clone());
  auto err_task = co_await process::start_task(std::move(err_forward));

  // What the pipes still held is logged before the caller reports the task's end.
  std::vector<JoinHandle*> forwarders{&out_task, &err_task};
  auto exit = co_await wait_for_forwarded_child(*child, std::move(forwarders), ctx.cancel);
  if (!exit) co_return fail(label + " cancelled.");
  if (!*exit) co_return fail(std::move(exit->error()));
  const auto& status = **exit;
  if (status.success()) co_return Status{};
  co_return fail(label + " exited with code " + std::to_string(status.code_or_one()));
}

Status reveal_in_finder(const fs::path& path) {
  process::Command cmd(std::string(k_folder_opener), {path.string()});
  cmd.in = cmd.out = cmd.err = process::Stdio::null;
  cmd.group = process::Group::inherit;
  auto started = process::spawn_detached(cmd);
  if (!started) return fail(std::move(started.error()).context("Failed to open Finder for " + path.string()));
  return {};
}

}  // namespace kivo
