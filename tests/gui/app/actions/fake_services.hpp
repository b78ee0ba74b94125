/*
 * Replaces the real services with recorders that the tests control. Operations that a test must
 * hold open go through a `Gate`: the app's coroutine suspends there while the test takes the call
 * and answers it, or destroys it to end it abnormally. The other operations note their arguments,
 * may report through the task context, and return a preset result or call a function the test
 * supplied. Recording takes a lock, since calls and checks may come from different threads, while
 * preset fields are plain and should be set before the operation that reads them.
 */
#pragma once

// A services facade for the action tests: starts wait until the test answers
// them (or drops them: an abnormal end), the other operations answer through
// functions the test sets. Every call is recorded.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "gui/app/services_facade.hpp"
#include "service/util/oneshot.hpp"

namespace kivo::gui::test {

namespace fs = std::filesystem;

// Calls of one kind that wait for the test's answer.
template <class Args, class R>
class Gate {
 public:
  // The reply sender can be used once. Destroying a `Call` unanswered is itself an answer: the
  // waiting coroutine then throws.
  struct Call {
    Args args;
    OneshotSender<R> reply;
  };
  boost::asio::awaitable<R> wait(Args args) {
    auto [tx, rx] = oneshot_channel<R>();
    {
      // The inner scope releases the lock before the `co_await` below. Holding it while suspended
      // would block `take()`, and the reply could then never be sent.
      std::lock_guard lock(m_mutex);
      m_calls.push_back(Call{std::move(args), std::move(tx)});
      // Raised after the push, so a test that sees the new count will find the call in the queue.
      ++m_count;
    }
    auto value = co_await rx.recv();
    // No value means the sender was destroyed unanswered. The exception takes the path of an
    // unexpected failure, unlike an error `Result`, which is an ordinary answer.
    if (!value) throw std::runtime_error("the fake dropped the call");
    co_return std::move(*value);
  }
  // Counts the calls ever made, not those still waiting: after two calls and one `take()` it is
  // still 2.
  std::size_t count() const { return m_count.load(); }
  // The oldest unanswered call; the test answers through its reply.
  Call take() {
    // The queue must not be empty, as `front()` on an empty deque is undefined. Tests wait for
    // `count()` to reach the expected number first.
    std::lock_guard lock(m_mutex);
    Call c = std::move(m_calls.front());
    m_calls.pop_front();
    return c;
  }

 private:
  std::mutex m_mutex;
  std::deque<Call> m_calls;
  std::atomic<std::size_t> m_count{0};
};

// A dev server whose readiness answers as the test says, and which records its stop.
class FakeDevServer final : public DevServerSlot {
 public:
  boost::asio::awaitable<void> stop() override {
    stopped = true;
    co_return;
  }
  boost::asio::awaitable<Result<std::uint16_t>> wait_until_ready(std::uint64_t limit_ms) override {
    ready_limit = limit_ms;
    // Answers at once with a copy of `ready`, without waiting for the limit. Set the field before
    // handing the server to the app.
    co_return ready;
  }
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> ready_limit{0};
  // A failure by default, so a test that forgets to set a port gets an error and not a made-up
  // port.
  Result<std::uint16_t> ready = fail("not ready");
};

// A debug session answering requests with `reply`; records requests and its stop.
class FakeSession final : public DebugSessionSlot {
 public:
  boost::asio::awaitable<void> stop() override {
    stopped = true;
    co_return;
  }
  std::optional<std::string> page_url() const override { return page; }
  bool has_ended() const override { return ended; }
  boost::asio::awaitable<Result<json::Value>> request(std::string type, json::Value params) override {
    {
      // Records the request under the lock, which is released before `reply` runs, so that
      // function may take the lock itself to inspect `requests`.
      std::lock_guard lock(mutex);
      requests.push_back({type, params});
    }
    co_return reply(type, params);
  }
  std::function<Result<json::Value>(const std::string&, const json::Value&)> reply =
      [](const std::string&, const json::Value&) -> Result<json::Value> { return fail("No engine is connected."); };
  std::optional<std::string> page;
  // Set by the test alone: `stop()` changes `stopped` but leaves this as it is.
  bool ended = false;
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Value>> requests;
};

class FakeServices final : public ServicesFacade {
 public:
  using DevStart = Result<std::shared_ptr<DevServerSlot>>;
  using SessionStart = Result<std::shared_ptr<DebugSessionSlot>>;
  // Bundles both arguments because a gate carries a single value. Through `events` the test can
  // send output, readiness or exit before or after it answers.
  struct DevArgs {
    fs::path dir;
    DevServerEventSender events;
  };

  boost::asio::awaitable<DevStart> start_dev_server(fs::path dir, DevServerEventSender events) override {
    // Bound to a name first (docs/architecture.md, "Temporaries in a co_await").
    DevArgs args{std::move(dir), std::move(events)};
    co_return co_await dev_starts.wait(std::move(args));
  }
  boost::asio::awaitable<SessionStart> start_debug_session(DebugSessionOptions options) override {
    co_return co_await session_starts.wait(std::move(options));
  }
  boost::asio::awaitable<Result<VersionsJson>> fetch_versions_manifest(std::string url) override {
    co_return co_await manifests.wait(std::move(url));
  }
  boost::asio::awaitable<Result<EngineMeta>> download_engine_version(fs::path, VersionsJson, std::string,
                                                                     std::string, std::vector<std::string>, bool,
                                                                     TaskContext ctx) override {
    // The report still runs, so progress can be observed even though the download itself fails
    // with this fake.
    report(ctx);
    co_return fail("not used");
  }
  Result<EngineMeta> activate_engine_version(const fs::path&, const std::string&) override { return fail("not used"); }
  boost::asio::awaitable<Result<fs::path>> pack_project(PackOptions options, fs::path project,
                                                        TaskContext ctx) override {
    {
      // Records first, then reports, then produces the result. Both callbacks run outside the lock
      // and may therefore read the records.
      std::lock_guard lock(mutex);
      packs.push_back(options);
    }
    report(ctx);
    co_return pack(options, project, ctx);
  }
  boost::asio::awaitable<Result<std::optional<std::string>>> create_project(std::string name, fs::path target,
                                                                            TaskContext ctx) override {
    {
      std::lock_guard lock(mutex);
      created.push_back({name, target});
    }
    // Name and target are already in `created`, so the gate gets just the context. The test can
    // report progress through it while the creation is pending.
    co_return co_await creations.wait(std::move(ctx));
  }
  boost::asio::awaitable<Status> run_package_manager_command(fs::path dir, std::vector<std::string> args,
                                                             std::string label, TaskContext ctx) override {
    {
      std::lock_guard lock(mutex);
      commands.push_back({dir.string(), args, label});
    }
    report(ctx);
    co_return command_result;
  }
  boost::asio::awaitable<Result<std::string>> install_managed_node_lts(TaskContext ctx) override {
    // Waits at a gate like the starts, with the task context as its argument, so a test can hold
    // the installation open.
    co_return co_await node_installs.wait(std::move(ctx));
  }
  boost::asio::awaitable<Status> generate_schema(fs::path root, fs::path source, fs::path output,
                                                 std::string export_name) override {
    {
      std::lock_guard lock(mutex);
      schemas.push_back({root.string(), source.string(), output.string(), export_name});
    }
    co_return schema_result;
  }
  Result<fs::path> managed_node_root_dir() override { return node_root; }
  void copy_text(const std::string& text) override { clipboard = text; }
  std::chrono::system_clock::time_point now() override { return clock; }
  fs::path temp_dir() override { return temp; }

  Gate<DevArgs, DevStart> dev_starts;
  Gate<DebugSessionOptions, SessionStart> session_starts;
  Gate<std::string, Result<VersionsJson>> manifests;
  Gate<TaskContext, Result<std::optional<std::string>>> creations;
  Gate<TaskContext, Result<std::string>> node_installs;
  std::function<Result<fs::path>(const PackOptions&, const fs::path&, const TaskContext&)> pack =
      [](const PackOptions&, const fs::path&, const TaskContext&) -> Result<fs::path> { return fail("not set"); };
  // What the services that return at once report through their task before returning.
  std::function<void(const TaskContext&)> report = [](const TaskContext&) {};
  Status command_result{};
  Status schema_result{};
  Result<fs::path> node_root = fail("Cannot determine user home directory");
  std::string clipboard;
  // Stands at the clock's epoch until a test sets it, so results that depend on time are
  // repeatable.
  std::chrono::system_clock::time_point clock{};
  fs::path temp;
  // Guards the four record lists below. The preset results, the clipboard and the clock are not
  // covered by it.
  std::mutex mutex;
  std::vector<PackOptions> packs;
  std::vector<std::pair<std::string, fs::path>> created;
  std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> commands;
  std::vector<std::array<std::string, 4>> schemas;
};

}  // namespace kivo::gui::test
