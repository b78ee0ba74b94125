// What the MCP server costs an agent, measured through the binary:
// `tools/call debug_eval` through `kivo-devtool mcp` (a pipe in, JSON-RPC, the
// session's debug host, the engine, the reply line out) against a bare
// WebSocket client of the same fake engine: a blocking Beast socket in this
// process that sends the engine the eval request the host would send and reads
// its reply, with no runtime, no JSON and no bookkeeping. Each side has its own
// engine process on loopback. Two cases: one call at a time (the latency of a
// call) and eight in flight (an agent that issues calls at once; each reply
// lets the next call go, so eight are always outstanding). The sides alternate
// in rounds (the order flipped every round, so neither always runs on a warmer
// machine), and the summary prints medians with the spread over the rounds and
// the load average at the end. A line sent through `cat` and back, in the same
// rounds, shows what the two pipe hand-overs between processes alone cost,
// which the MCP path has and the bare client has not.
//
//   mcp_bench [rounds] [calls per round]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_support.hpp"
#include "support/engine_project.hpp"
#include "support/pipe_process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace kivo;
using clock_type = std::chrono::steady_clock;

const char* const k_code = "globalThis.counter = (globalThis.counter || 0) + 1";

struct Summary {
  double median, low, high;
};

// The ratio of each round's two figures: the sides of one round run back to back, so a machine
// whose speed drifts between rounds (a shared virtual machine) moves both alike.
std::vector<double> per_round(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v[v.size() / 2], v.front(), v.back()};
}

[[noreturn]] void failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// `calls` calls with `in_flight` outstanding: `send` starts one, `receive`
// waits for any one reply. Seconds for the whole round.
double pipelined(int calls, int in_flight, const std::function<void()>& send, const std::function<bool()>& receive) {
  auto start = clock_type::now();
  int sent = 0;
  for (; sent < std::min(calls, in_flight); ++sent) send();
  for (int received = 0; received < calls; ++received) {
    if (!receive()) failed("a call failed");
    if (sent < calls) {
      send();
      ++sent;
    }
  }
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The engine's side of a debug session without the host: it listens, the
// fake engine connects and says hello, and each call is one request frame out
// and one reply frame in.
class BareClient {
 public:
  BareClient() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)), m_ws(m_io) {
    auto port = m_acceptor.local_endpoint().port();
    m_engine.emplace(test::start_fake_engine("ws://127.0.0.1:" + std::to_string(port) + "/debug/bench"));
    m_acceptor.accept(m_ws.next_layer());
    m_ws.accept();
    m_ws.read_message_max(0);
    beast::flat_buffer hello;
    m_ws.read(hello);
    m_ws.text(true);
  }
  ~BareClient() {
    beast::error_code ignored;
    m_ws.next_layer().close(ignored);
    m_engine->kill();
  }
  void send() {
    std::string request = std::string(R"({"code":")") + k_code + R"(","timeoutMs":30000,"type":"engine:eval","requestId":)" +
                          std::to_string(++m_id) + R"(,"sessionId":"bench"})";
    m_ws.write(asio::buffer(request));
  }
  bool receive() {
    m_buffer.clear();
    beast::error_code ec;
    m_ws.read(m_buffer, ec);
    return !ec;
  }

 private:
  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  websocket::stream<tcp::socket> m_ws;
  beast::flat_buffer m_buffer;
  std::optional<process::Child> m_engine;
  long m_id = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  constexpr int k_wide = 8;

  BareClient bare;

  // The MCP server as an agent runs it.
  test::PipeProcess mcp(KIVO_DEVTOOL_BIN, {"mcp"});
  mcp.write(R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"debug_start","arguments":{"attach":true,"listen":0}}})"
            "\n");
  auto started = mcp.read_line();
  std::smatch m;
  if (!started || !std::regex_search(*started, m, std::regex("KIVO_ENGINE_DEBUG_WS=(ws://[^\\\\]+)\\\\n")))
    failed("debug_start did not answer with an endpoint");
  auto mcp_engine = test::start_fake_engine(m[1]);
  std::string call = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_eval","arguments":{"code":")") +
                     k_code + "\"}}}\n";
  auto mcp_send = [&] { mcp.write(call); };
  auto mcp_receive = [&] {
    auto reply = mcp.read_line();
    return reply && reply->find("\"isError\"") == std::string::npos;
  };
  auto bare_send = [&] { bare.send(); };
  auto bare_receive = [&] { return bare.receive(); };

  // The floor of any agent's call: one line to a child process and back.
  test::PipeProcess cat("/bin/cat", {});
  auto cat_send = [&] { cat.write(call); };
  auto cat_receive = [&] { return cat.read_line().has_value(); };

  // Warm up (the first MCP call also waits for the engine's readiness).
  (void)pipelined(100, 1, mcp_send, mcp_receive);
  (void)pipelined(100, 1, bare_send, bare_receive);
  (void)pipelined(100, 1, cat_send, cat_receive);

  // Per round: microseconds per call one at a time, calls per second eight at a time.
  std::vector<double> mcp_one, bare_one, cat_one, mcp_wide, bare_wide;
  auto latency = [&](std::vector<double>& into, auto& send, auto& receive) {
    into.push_back(pipelined(calls, 1, send, receive) * 1e6 / calls);
  };
  auto rate = [&](std::vector<double>& into, auto& send, auto& receive) {
    into.push_back(calls / pipelined(calls, k_wide, send, receive));
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      latency(bare_one, bare_send, bare_receive);
      latency(mcp_one, mcp_send, mcp_receive);
      latency(cat_one, cat_send, cat_receive);
      rate(bare_wide, bare_send, bare_receive);
      rate(mcp_wide, mcp_send, mcp_receive);
    } else {
      rate(mcp_wide, mcp_send, mcp_receive);
      rate(bare_wide, bare_send, bare_receive);
      latency(cat_one, cat_send, cat_receive);
      latency(mcp_one, mcp_send, mcp_receive);
      latency(bare_one, bare_send, bare_receive);
    }
  }
  const std::string load = bench::load_average();
  cat.close_input();
  cat.wait();
  mcp.close_input();
  mcp.wait();
  mcp_engine.kill();

  auto b1 = summarize(bare_one);
  auto m1 = summarize(mcp_one);
  auto c1 = summarize(cat_one);
  auto b8 = summarize(bare_wide);
  auto m8 = summarize(mcp_wide);
  std::printf("%d rounds of %d calls, medians (lowest-highest round), load average at the end %s\n", rounds, calls,
              load.c_str());
  std::printf("one call at a time, per call:\n");
  std::printf("  bare WebSocket client %8.1f us (%.1f-%.1f)\n", b1.median, b1.low, b1.high);
  std::printf("  mcp tools/call        %8.1f us (%.1f-%.1f)\n", m1.median, m1.low, m1.high);
  std::printf("  a line through cat    %8.1f us (%.1f-%.1f)\n", c1.median, c1.low, c1.high);
  auto r1 = summarize(per_round(mcp_one, bare_one));
  std::printf("  mcp / bare            %8.3f (goal <= 1.1); per round %.3f (%.3f-%.3f)\n", m1.median / b1.median,
              r1.median, r1.low, r1.high);
  std::printf("%d calls in flight, calls per second:\n", k_wide);
  std::printf("  bare WebSocket client %8.0f (%.0f-%.0f)\n", b8.median, b8.low, b8.high);
  std::printf("  mcp tools/call        %8.0f (%.0f-%.0f)\n", m8.median, m8.low, m8.high);
  auto r8 = summarize(per_round(mcp_wide, bare_wide));
  std::printf("  mcp / bare            %8.3f (goal >= 0.8); per round %.3f (%.3f-%.3f)\n", m8.median / b8.median,
              r8.median, r8.low, r8.high);
  return 0;
}
