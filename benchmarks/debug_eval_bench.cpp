// engine:eval round trips per second through the debug host, against a bare
// Beast WebSocket echo on loopback measured in the same run. Each side talks
// to a minimal blocking peer on a thread of its own; the host should reach at
// least 0.8 of the bare echo.

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/host.hpp"
#include "service/util/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int k_batch = 1000;

// A bare echo server on the same runtime as the host (coroutines, Beast's
// async WebSocket): one connection, every message sent back unchanged. The
// host and the echo thus use the same I/O model, and the difference is the
// host's own work.
asio::awaitable<void> echo_connection(tcp::socket socket) {
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  co_await ws.async_accept(asio::use_awaitable);
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    ws.text(ws.got_text());
    auto [wec, wn] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
  }
}

void BM_BareEcho(benchmark::State& state) {
  kivo::Runtime runtime(static_cast<unsigned>(state.range(0)));
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  asio::co_spawn(
      asio::make_strand(runtime.context()),
      [&acceptor]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_await echo_connection(std::move(socket));
      },
      asio::detached);
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  ws.handshake("127.0.0.1", "/");
  const std::string request =
      R"({"code":"1+1","timeoutMs":5000,"type":"engine:eval","requestId":1,"sessionId":"0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77"})";
  for (auto _ : state) {
    for (int i = 0; i < k_batch; ++i) {
      ws.text(true);
      ws.write(asio::buffer(request));
      beast::flat_buffer buffer;
      ws.read(buffer);
      benchmark::DoNotOptimize(buffer.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * k_batch);
  ws.close(websocket::close_code::normal);
}

// A minimal engine: hello with ready, then one reply per request.
void run_engine(unsigned short port, std::string target) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  ws.handshake("127.0.0.1:" + std::to_string(port), target);
  ws.text(true);
  ws.write(asio::buffer(std::string(R"({"type":"engine:hello","ready":true})")));
  beast::error_code ec;
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) return;
    auto text = beast::buffers_to_string(buffer.data());
    auto at = text.find("\"requestId\":") + 12;
    auto id = text.substr(at, text.find_first_not_of("0123456789", at) - at);
    std::string reply = R"({"type":"engine:eval","requestId":)" + id + R"(,"value":2})";
    ws.text(true);
    ws.write(asio::buffer(reply), ec);
    if (ec) return;
  }
}

asio::awaitable<void> eval_batch(std::shared_ptr<kivo::DebugHost> host) {
  for (int i = 0; i < k_batch; ++i) {
    kivo::json::Value params = kivo::json::Value::object();
    params["code"] = "1+1";
    params["timeoutMs"] = 5000;
    auto reply = co_await host->request("engine:eval", std::move(params));
    if (!reply) throw std::runtime_error(reply.error().full());
    benchmark::DoNotOptimize(reply->size());
  }
}

void BM_HostEval(benchmark::State& state) {
  kivo::Runtime runtime(static_cast<unsigned>(state.range(0)));
  auto host = runtime.block_on([]() -> asio::awaitable<std::shared_ptr<kivo::DebugHost>> {
    auto h = co_await kivo::DebugHost::bind("0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77", 0, std::nullopt);
    if (!h) throw std::runtime_error(h.error().full());
    co_return *h;
  }());
  auto url = kivo::debug_endpoint_url(host->port(), host->session_id());
  std::thread engine(run_engine, host->port(), url.substr(url.find("/debug")));
  runtime.block_on([](std::shared_ptr<kivo::DebugHost> h) -> asio::awaitable<void> {
    auto st = co_await h->wait_ready(10000);
    if (!st) throw std::runtime_error(st.error().full());
  }(host));
  for (auto _ : state) runtime.block_on(eval_batch(host));
  state.SetItemsProcessed(state.iterations() * k_batch);
  runtime.block_on([](std::shared_ptr<kivo::DebugHost> h) -> asio::awaitable<void> {
    h->shutdown();
    co_await h->join_serve_task();
  }(host));
  engine.join();
}

}  // namespace

// The argument is the number of runtime threads; each pair runs one after the other.
BENCHMARK(BM_BareEcho)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostEval)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEcho)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostEval)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
