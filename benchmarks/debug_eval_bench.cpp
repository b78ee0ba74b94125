// engine:eval round trips through the debug host, against a bare Beast
// WebSocket echo on loopback, both on a runtime of as many threads as the
// binary runs (one event-loop thread; another count as the second argument).
// Each side talks to a minimal blocking peer on a thread of its own. The two
// alternate in rounds (the order flipped every round), and the summary prints
// round trips per second, median with the spread over the rounds, and the
// host's ratio to the echo.
//
//   debug_eval_bench [rounds] [threads]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Round trips per second of `batch` messages on one echo connection.
struct Echo {
  explicit Echo(unsigned threads) : runtime(threads), acceptor(runtime.context(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    auto port = acceptor.local_endpoint().port();
    asio::co_spawn(
        asio::make_strand(runtime.context()),
        [this]() -> asio::awaitable<void> {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          co_await echo_connection(std::move(socket));
        },
        asio::detached);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    ws.handshake("127.0.0.1", "/");
  }
  ~Echo() {
    beast::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
  }
  double round(int batch) {
    const std::string request =
        R"({"code":"1+1","timeoutMs":5000,"type":"engine:eval","requestId":1,"sessionId":"0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77"})";
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) {
      ws.text(true);
      ws.write(asio::buffer(request));
      beast::flat_buffer buffer;
      ws.read(buffer);
    }
    return batch / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  kivo::Runtime runtime;
  tcp::acceptor acceptor;
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
};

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

asio::awaitable<void> eval_batch(std::shared_ptr<kivo::DebugHost> host, int batch) {
  for (int i = 0; i < batch; ++i) {
    kivo::json::Value params = kivo::json::Value::object();
    params["code"] = "1+1";
    params["timeoutMs"] = 5000;
    auto reply = co_await host->request("engine:eval", std::move(params));
    if (!reply) throw std::runtime_error(reply.error().full());
  }
}

// Round trips per second of `batch` requests through a host with a minimal engine.
struct HostEval {
  explicit HostEval(unsigned threads) : runtime(threads) {
    host = runtime.block_on([]() -> asio::awaitable<std::shared_ptr<kivo::DebugHost>> {
      auto h = co_await kivo::DebugHost::bind("0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77", 0, std::nullopt);
      if (!h) throw std::runtime_error(h.error().full());
      co_return *h;
    }());
    auto url = kivo::debug_endpoint_url(host->port(), host->session_id());
    engine = std::thread(run_engine, host->port(), url.substr(url.find("/debug")));
    runtime.block_on([](std::shared_ptr<kivo::DebugHost> h) -> asio::awaitable<void> {
      auto st = co_await h->wait_ready(10000);
      if (!st) throw std::runtime_error(st.error().full());
    }(host));
  }
  ~HostEval() {
    runtime.block_on([](std::shared_ptr<kivo::DebugHost> h) -> asio::awaitable<void> {
      h->shutdown();
      co_await h->join_serve_task();
    }(host));
    engine.join();
  }
  double round(int batch) {
    auto start = std::chrono::steady_clock::now();
    runtime.block_on(eval_batch(host, batch));
    return batch / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  kivo::Runtime runtime;
  std::shared_ptr<kivo::DebugHost> host;
  std::thread engine;
};

struct Summary {
  double median, low, high;
};

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  constexpr int k_batch = 2000;
  Echo echo(threads);
  HostEval host(threads);
  (void)echo.round(200);
  (void)host.round(200);
  std::vector<double> echo_rates, host_rates;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      echo_rates.push_back(echo.round(k_batch));
      host_rates.push_back(host.round(k_batch));
    } else {
      host_rates.push_back(host.round(k_batch));
      echo_rates.push_back(echo.round(k_batch));
    }
  }
  auto e = summarize(echo_rates);
  auto h = summarize(host_rates);
  std::printf("%d rounds of %d round trips, %u runtime thread(s): per second, median (lowest-highest round)\n", rounds,
              k_batch, threads);
  std::printf("  bare WebSocket echo   %8.0f (%.0f-%.0f)\n", e.median, e.low, e.high);
  std::printf("  engine:eval via host  %8.0f (%.0f-%.0f)\n", h.median, h.low, h.high);
  std::printf("  host / echo           %8.3f (goal >= 0.9)\n", h.median / e.median);
  return 0;
}
