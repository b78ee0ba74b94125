// What the MCP server adds to one engine request: `tools/call debug_eval`
// round trips through `kivo-devtool mcp` (pipe in, JSON-RPC, the session's
// host, the engine, the reply line out) against the same evals sent straight
// to a debug host in this process. Both talk to the fake engine over loopback,
// one call at a time, in the same run; the summary prints the ratio per call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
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

// Iterations and nanoseconds per call of every run, for the summary's medians.
using Runs = std::vector<std::pair<std::int64_t, double>>;
Runs g_direct_runs;
Runs g_mcp_runs;

// The median over the measured repetitions: the runs with the final iteration
// count (the shorter ones only sized the measurement).
double median(const Runs& runs) {
  std::int64_t most = 0;
  for (const auto& r : runs) most = std::max(most, r.first);
  std::vector<double> v;
  for (const auto& r : runs) {
    if (r.first == most) v.push_back(r.second);
  }
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const char* const k_code = "globalThis.counter = (globalThis.counter || 0) + 1";

void BM_DirectHostEval(benchmark::State& state) {
  Runtime runtime(0);
  runtime.block_on([](benchmark::State& st) -> asio::awaitable<void> {
    auto bound = co_await DebugHost::bind("bench-session", 0, std::nullopt);
    if (!bound) {
      st.SkipWithError(bound.error().full().c_str());
      co_return;
    }
    auto host = *bound;
    auto engine = test::start_fake_engine(debug_endpoint_url(host->port(), "bench-session"));
    auto ready = co_await host->wait_ready(10000);
    if (!ready) {
      st.SkipWithError(ready.error().full().c_str());
      co_return;
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
      json::Value params = json::Value::object();
      params["code"] = k_code;
      auto reply = co_await host->request("engine:eval", std::move(params));
      if (!reply) st.SkipWithError(reply.error().full().c_str());
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (st.iterations() > 0)
      g_direct_runs.emplace_back(st.iterations(), std::chrono::duration<double, std::nano>(elapsed).count() /
                                                      static_cast<double>(st.iterations()));
    host->shutdown();
    co_await host->join_serve_task();
    engine.kill();
  }(state));
}

void BM_McpToolsCallEval(benchmark::State& state) {
  test::PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  mcp.write(R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"debug_start","arguments":{"attach":true,"listen":0}}})"
            "\n");
  auto started = mcp.read_line();
  std::smatch m;
  if (!started || !std::regex_search(*started, m, std::regex("KIVO_ENGINE_DEBUG_WS=(ws://[^\\\\]+)\\\\n"))) {
    state.SkipWithError("debug_start did not answer with an endpoint");
    return;
  }
  auto engine = test::start_fake_engine(m[1]);
  std::string call = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_eval","arguments":{"code":")") +
                     k_code + "\"}}}\n";
  // The first call waits for the engine to be ready; it is not counted.
  mcp.write(call);
  if (!mcp.read_line()) {
    state.SkipWithError("no reply to the first call");
    return;
  }
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    mcp.write(call);
    auto reply = mcp.read_line();
    if (!reply || reply->find("\"isError\"") != std::string::npos) state.SkipWithError("call failed");
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0)
    g_mcp_runs.emplace_back(state.iterations(), std::chrono::duration<double, std::nano>(elapsed).count() /
                                                    static_cast<double>(state.iterations()));
  mcp.close_input();
  mcp.wait();
  engine.kill();
}

BENCHMARK(BM_DirectHostEval)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_McpToolsCallEval)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double direct = median(g_direct_runs);
  double mcp = median(g_mcp_runs);
  if (direct > 0 && mcp > 0) {
    std::printf("medians: direct host %.1f us/call (%.0f calls/s); through mcp %.1f us/call (%.0f calls/s); "
                "mcp/direct %.3f\n",
                direct / 1000, 1e9 / direct, mcp / 1000, 1e9 / mcp, mcp / direct);
  }
  return 0;
}
