// The `debug` subcommands: start one debug session, wait for the engine,
// send one request, print the answer on standard output and stop the session.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cli/commands/commands.hpp"
#include "cli/interrupt.hpp"
#include "service/run/shutdown_signal.hpp"
#include "service/debug/records.hpp"
#include "service/debug/render.hpp"
#include "service/debug/session.hpp"
#include "service/util/base64.hpp"
#include "service/util/fs.hpp"
#include "service/util/notify.hpp"

namespace kivo::cli {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t k_min_ready_timeout_ms = 60000;

void write_out(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

void write_err(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

DebugSessionOptions session_options(const DebugSessionArgs& s) {
  DebugSessionOptions o;
  if (s.attach) {
    o.attach = true;
    o.listen = s.listen;
    o.headless = true;
    return o;
  }
  o.entry = s.entry;
  o.port = s.port;
  o.web = s.web;
  o.headless = s.headless && !s.no_headless;
  return o;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

void print_engine_log_entry(const LogEntry& e) {
  std::string level = e.level;
  for (char& c : level) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  write_out(format_log_timestamp(static_cast<std::int64_t>(e.timestamp_ms)) + " " + level + " " + e.target + ": " +
            e.message + "\n");
}

asio::awaitable<Result<int>> run_state(DebugHost& host) {
  auto reply = co_await host.request("engine:state");
  if (!reply) co_return fail(std::move(reply.error()));
  write_out(json::to_pretty(*reply));
  co_return 0;
}

asio::awaitable<Result<int>> run_eval(DebugHost& host, const DebugEvalArgs& a) {
  json::Value params = json::Value::object();
  params["code"] = a.code;
  params["timeoutMs"] = a.eval_timeout;
  auto reply = co_await host.request("engine:eval", std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  if (const json::Value* value = member(*reply, "value")) {
    write_out(json::to_pretty(*value));
  } else if (const json::Value* repr = member(*reply, "repr"); repr && repr->is_string()) {
    write_out(repr->get<std::string>() + "\n");
  } else {
    write_out("undefined\n");
  }
  if (const json::Value* t = member(*reply, "truncated"); t && t->is_boolean() && t->get<bool>()) {
    write_err("warn: Result exceeded the size limit and is only shown in short form.\n");
  }
  co_return 0;
}

// True when standard output is a pipe whose reading end is closed.
bool output_pipe_closed() {
  pollfd p{STDOUT_FILENO, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// Complete once nobody reads standard output any more: a pipe whose reader
// has gone (`| head -3` after its third line). Anything else (a terminal, a
// file) never completes here; a failed write is seen where it happens.
asio::awaitable<void> wait_until_output_closed() {
  auto executor = co_await asio::this_coro::executor;
  struct stat st{};
  int fd = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    asio::steady_timer forever(executor, asio::steady_timer::time_point::max());
    (void)co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  // Only waited on, never read or written: the descriptor's flags stay as they are.
  asio::posix::stream_descriptor out(executor, fd);
  // Closed before the wait began: its one edge may already be gone.
  if (output_pipe_closed()) co_return;
  // The writing end of a pipe without a reader reports an error condition.
  (void)co_await out.async_wait(asio::posix::stream_descriptor::wait_error, asio::as_tuple(asio::use_awaitable));
}

// Print the engine:log messages with a seq above `last` until Ctrl+C, the
// end of the broadcast, or the end of whoever reads standard output.
asio::awaitable<void> print_followed_logs(asio::signal_set& signals, BroadcastReceiver<json::Value>& messages,
                                          std::uint64_t& last) {
  using namespace asio::experimental::awaitable_operators;
  using Kind = BroadcastItem<json::Value>::Kind;
  for (;;) {
    auto next = co_await (signals.async_wait(asio::use_awaitable) || messages.recv());
    if (next.index() == 0) co_return;
    auto& item = std::get<1>(next);
    if (item.kind == Kind::closed) co_return;
    if (item.kind == Kind::lagged) continue;
    const json::Value& v = *item.value;
    const json::Value* type = member(v, "type");
    if (!type || !type->is_string() || type->get<std::string>() != "engine:log") continue;
    const json::Value* entry_value = member(v, "entry");
    if (!entry_value) continue;
    auto entry = deserialize_log_entry(*entry_value);
    if (!entry || entry->seq <= last) continue;
    last = entry->seq;
    print_engine_log_entry(*entry);
    if (std::ferror(stdout)) co_return;
  }
}

asio::awaitable<void> follow_logs(asio::signal_set& signals, BroadcastReceiver<json::Value>& messages,
                                  std::uint64_t& last) {
  using namespace asio::experimental::awaitable_operators;
  if (std::ferror(stdout) || output_pipe_closed()) co_return;
  // A closed output ends the command as a stop signal does: nothing more can be shown.
  co_await (print_followed_logs(signals, messages, last) || wait_until_output_closed());
}

// Ask for the log and print its entries; `messages` was subscribed before, so
// that nothing sent after the request is missed; `last` gets the greatest seq.
asio::awaitable<Result<int>> run_logs(DebugHost& host, const DebugLogsArgs& a, std::uint64_t& last) {
  json::Value params = json::Value::object();
  if (a.level) params["level"] = *a.level;
  if (a.limit) params["limit"] = static_cast<std::uint64_t>(*a.limit);
  if (a.since) params["sinceSeq"] = *a.since;
  params["subscribe"] = a.follow;
  auto reply = co_await host.request("engine:logs", std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  if (const json::Value* entries = member(*reply, "entries"); entries && entries->is_array()) {
    for (const auto& item : *entries) {
      auto entry = deserialize_log_entry(item);
      if (!entry) continue;
      print_engine_log_entry(*entry);
      last = std::max(last, entry->seq);
    }
  }
  if (!a.follow) co_return 0;
  if (const json::Value* dropped = member(*reply, "dropped")) {
    auto n = non_negative_integer(*dropped);
    if (n && *n > 0) write_err("warn: " + std::to_string(*n) + " earlier entries were dropped.\n");
  }
  write_err("info: Following. Press Ctrl+C to stop.\n");
  co_return 0;
}

asio::awaitable<Result<int>> run_tree(DebugHost& host, const DebugTreeArgs& a) {
  json::Value params = json::Value::object();
  if (a.node) params["nodeId"] = *a.node;
  params["depth"] = a.depth;
  auto reply = co_await host.request("engine:tree", std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  const json::Value* node_value = member(*reply, "node");
  if (!node_value) co_return fail("Missing node in engine:tree response");
  auto node = deserialize_node_summary(*node_value);
  if (!node) co_return fail(std::move(node.error()));
  std::vector<std::string> lines;
  render_node_tree(*node, 0, false, lines);
  write_out(join_lines(lines) + "\n");
  co_return 0;
}

asio::awaitable<Result<int>> run_props(DebugHost& host, const DebugPropsArgs& a) {
  json::Value params = json::Value::object();
  params["nodeId"] = a.node;
  auto reply = co_await host.request("engine:props", std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  const json::Value* node = member(*reply, "node");
  write_out(json::to_pretty(node ? *node : *reply));
  co_return 0;
}

asio::awaitable<Result<int>> run_screenshot(DebugHost& host, const DebugScreenshotArgs& a) {
  json::Value params = json::Value::object();
  if (a.max_width) params["maxWidth"] = *a.max_width;
  if (a.max_height) params["maxHeight"] = *a.max_height;
  auto reply = co_await host.request("engine:screenshot", std::move(params));
  if (!reply) co_return fail(std::move(reply.error()));
  const json::Value* data = member(*reply, "data");
  if (!data || !data->is_string()) co_return fail("Missing screenshot data");
  auto bytes = base64_decode(data->get_ref<const std::string&>());
  if (!bytes) co_return fail(std::move(bytes.error()));
  // Written beside the target and renamed over it: a failed write keeps the old file.
  if (auto st = write_file_atomic(a.file, *bytes); !st) co_return fail(std::move(st.error()));
  auto dimension = [&](const char* key) {
    const json::Value* v = member(*reply, key);
    return v ? non_negative_integer(*v).value_or(0) : 0;
  };
  const json::Value* format = member(*reply, "format");
  std::string format_text = format && format->is_string() ? format->get<std::string>() : "webp";
  write_err("info: Wrote " + std::to_string(dimension("width")) + "x" + std::to_string(dimension("height")) + " " +
            format_text + " to " + a.file.string() + "\n");
  co_return 0;
}

asio::awaitable<Result<int>> run_request(DebugSession& session, const DebugCommand& command,
                                         const DebugSessionArgs& s, std::uint64_t& last_seq) {
  DebugHost& host = *session.host;
  if (auto st = co_await host.wait_connected(s.timeout); !st) co_return fail(std::move(st.error()));
  const bool is_logs = std::holds_alternative<DebugLogsArgs>(command);
  if (!is_logs) {
    if (auto st = co_await host.wait_ready(std::max(s.timeout, k_min_ready_timeout_ms)); !st) {
      co_return fail(std::move(st.error()));
    }
  }
  if (auto* a = std::get_if<DebugEvalArgs>(&command)) co_return co_await run_eval(host, *a);
  if (auto* a = std::get_if<DebugLogsArgs>(&command)) co_return co_await run_logs(host, *a, last_seq);
  if (auto* a = std::get_if<DebugTreeArgs>(&command)) co_return co_await run_tree(host, *a);
  if (auto* a = std::get_if<DebugPropsArgs>(&command)) co_return co_await run_props(host, *a);
  if (auto* a = std::get_if<DebugScreenshotArgs>(&command)) co_return co_await run_screenshot(host, *a);
  co_return co_await run_state(host);
}

// Run the subcommand; a stop signal (Ctrl+C, SIGTERM, SIGHUP) while it waits or asks ends it with
// the interrupted status (the caller then stops the session, and with it the
// engine). After that, `logs --follow` takes them as its normal end.
asio::awaitable<void> run_or_interrupt(DebugSession& session, const DebugCommand& command,
                                       const DebugSessionArgs& s, asio::signal_set& signals, bool follow,
                                       Result<int>& result) {
  using namespace asio::experimental::awaitable_operators;
  // Subscribed before the logs request; released before the session stops.
  auto messages = session.host->subscribe_engine_messages();
  std::uint64_t last = 0;
  auto r = co_await (run_request(session, command, s, last) || signals.async_wait(asio::use_awaitable));
  if (r.index() == 1) {
    result = k_interrupted_exit;
    co_return;
  }
  result = std::move(std::get<0>(r));
  if (result && follow) co_await follow_logs(signals, messages, last);
}

}  // namespace

asio::awaitable<Result<int>> run_debug(DebugArgs args) {
  const DebugSessionArgs session_args = std::visit([](const auto& a) { return a.session; }, args.command);
  auto* logs = std::get_if<DebugLogsArgs>(&args.command);
  const bool follow = logs && logs->follow;
  // Caught from the start, so that an early Ctrl+C cannot end the process
  // while the engine (in a process group of its own) runs on.
  asio::signal_set signals(co_await asio::this_coro::executor);
  add_stop_signals(signals);
  auto session = co_await DebugSession::start(session_options(session_args));
  if (!session) co_return fail(std::move(session.error()));
  Result<int> result = 0;
  co_await on_own_strand(run_or_interrupt(*session, args.command, session_args, signals, follow, result));
  co_await session->stop();
  co_return result;
}

}  // namespace kivo::cli
