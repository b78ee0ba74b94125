// What the MCP server adds to one engine request, measured through the binary:
// `tools/call debug_eval` round trips through `kivo-devtool mcp` (a pipe in,
// JSON-RPC, the session's debug host, the engine, the reply line out) against
// the same eval sent straight to a debug host by a client in this process, on
// one event-loop thread as the binary runs it. Each side has its own fake
// engine on loopback; one call at a time. The two alternate in rounds (the
// order flipped every round, so neither always runs on a warmer machine), and
// the summary prints the median per call with the spread over the rounds.
// A line sent through `cat` and back, in the same rounds, shows what the two
// pipe hand-overs between processes alone cost, which the MCP path has and
// the direct client has not.
//
//   mcp_bench [rounds] [calls per round]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/host.hpp"
#include "service/util/runtime.hpp"
#include "support/engine_project.hpp"
#include "support/pipe_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace kivo;
using clock_type = std::chrono::steady_clock;

const char* const k_code = "globalThis.counter = (globalThis.counter || 0) + 1";

// Median and spread (lowest and highest round) of the per-call times, in microseconds.
struct Summary {
  double median, low, high;
};

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v[v.size() / 2], v.front(), v.back()};
}

// Time `calls` runs of `one` and return microseconds per call; false from `one` fails the run.
double time_calls(int calls, const std::function<bool()>& one) {
  auto start = clock_type::now();
  for (int i = 0; i < calls; ++i) {
    if (!one()) {
      std::fprintf(stderr, "a call failed\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  int calls = argc > 2 ? std::atoi(argv[2]) : 500;

  // The direct client: a host on a runtime of one event-loop thread.
  Runtime runtime(1);
  auto host = runtime.block_on([]() -> asio::awaitable<std::shared_ptr<DebugHost>> {
    auto bound = co_await DebugHost::bind("bench-session", 0, std::nullopt);
    if (!bound) throw std::runtime_error(bound.error().full());
    co_return *bound;
  }());
  auto direct_engine = test::start_fake_engine(debug_endpoint_url(host->port(), "bench-session"));
  runtime.block_on([](std::shared_ptr<DebugHost> h) -> asio::awaitable<void> {
    auto ready = co_await h->wait_ready(10000);
    if (!ready) throw std::runtime_error(ready.error().full());
  }(host));
  auto direct_call = [&] {
    return runtime.block_on([](std::shared_ptr<DebugHost> h) -> asio::awaitable<bool> {
      json::Value params = json::Value::object();
      params["code"] = k_code;
      auto reply = co_await h->request("engine:eval", std::move(params));
      co_return reply.has_value();
    }(host));
  };
  // The direct client's whole round runs in one task, as a caller on the loop would send it.
  auto direct_round = [&](int n) {
    auto start = clock_type::now();
    runtime.block_on([](std::shared_ptr<DebugHost> h, int count) -> asio::awaitable<void> {
      for (int i = 0; i < count; ++i) {
        json::Value params = json::Value::object();
        params["code"] = k_code;
        auto reply = co_await h->request("engine:eval", std::move(params));
        if (!reply) throw std::runtime_error(reply.error().full());
      }
    }(host, n));
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / n;
  };

  // The MCP server as an agent runs it.
  test::PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  mcp.write(R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"debug_start","arguments":{"attach":true,"listen":0}}})"
            "\n");
  auto started = mcp.read_line();
  std::smatch m;
  if (!started || !std::regex_search(*started, m, std::regex("KIVO_ENGINE_DEBUG_WS=(ws://[^\\\\]+)\\\\n"))) {
    std::fprintf(stderr, "debug_start did not answer with an endpoint\n");
    return 1;
  }
  auto mcp_engine = test::start_fake_engine(m[1]);
  std::string call = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_eval","arguments":{"code":")") +
                     k_code + "\"}}}\n";
  auto mcp_call = [&] {
    mcp.write(call);
    auto reply = mcp.read_line();
    return reply && reply->find("\"isError\"") == std::string::npos;
  };

  // The floor of any agent's call: one line to a child process and back.
  test::PipeProcess cat("/bin/cat", {});
  auto pipe_call = [&] {
    cat.write(call);
    return cat.read_line().has_value();
  };

  // Warm up (the first MCP call also waits for the engine's readiness).
  (void)time_calls(50, mcp_call);
  (void)time_calls(50, direct_call);
  (void)time_calls(50, pipe_call);

  std::vector<double> direct, through_mcp, pipe;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      direct.push_back(direct_round(calls));
      through_mcp.push_back(time_calls(calls, mcp_call));
      pipe.push_back(time_calls(calls, pipe_call));
    } else {
      pipe.push_back(time_calls(calls, pipe_call));
      through_mcp.push_back(time_calls(calls, mcp_call));
      direct.push_back(direct_round(calls));
    }
  }
  cat.close_input();
  cat.wait();
  mcp.close_input();
  mcp.wait();
  mcp_engine.kill();
  runtime.block_on([](std::shared_ptr<DebugHost> h) -> asio::awaitable<void> {
    h->shutdown();
    co_await h->join_serve_task();
  }(host));
  direct_engine.kill();

  auto d = summarize(direct);
  auto p = summarize(through_mcp);
  auto c = summarize(pipe);
  std::printf("%d rounds of %d calls, per call: median (lowest-highest round)\n", rounds, calls);
  std::printf("  direct host client    %7.1f us (%.1f-%.1f)\n", d.median, d.low, d.high);
  std::printf("  mcp tools/call        %7.1f us (%.1f-%.1f)\n", p.median, p.low, p.high);
  std::printf("  a line through cat    %7.1f us (%.1f-%.1f)\n", c.median, c.low, c.high);
  std::printf("  mcp / direct          %7.3f (goal <= 1.1)\n", p.median / d.median);
  std::printf("  mcp / (direct + cat)  %7.3f\n", p.median / (d.median + c.median));
  return 0;
}
