#include "service/debug/host.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/handshake.hpp"
#include "service/util/notify.hpp"

namespace kivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

using WebSocket = websocket::stream<beast::tcp_stream>;

void write_stderr(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

// What the shutdown watcher and the serve loop share; both run on one strand.
struct ServeState {
  explicit ServeState(tcp::acceptor a) : acceptor(std::move(a)) {}
  tcp::acceptor acceptor;
  bool stopping = false;
  tcp::socket* current = nullptr;  // the socket being handshaken or served
};

// Close whatever the serve loop waits on once shutdown is asked for.
asio::awaitable<void> watch_shutdown(std::shared_ptr<ServeState> state, WatchReceiver<bool> shutdown) {
  try {
    (void)co_await shutdown.wait_for([](bool v) { return v; });
  } catch (...) {
    co_return;  // the serve task ended first
  }
  state->stopping = true;
  error_code ec;
  state->acceptor.close(ec);
  if (state->current) state->current->close(ec);
}

// Send the queued texts in order, one Text message each, until the queue
// closes or a send fails.
asio::awaitable<void> engine_socket_writer_task(std::shared_ptr<WebSocket> ws, QueueReceiver<std::string> queue,
                                                std::shared_ptr<asio::cancellation_signal> abort) {
  (void)abort;  // kept alive while this task may still use its slot
  try {
    for (;;) {
      auto text = co_await queue.recv();
      if (!text) break;
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(*text), nothrow);
      if (ec) break;
    }
  } catch (...) {
    // Aborted by the disconnect.
  }
  queue.close();
}

std::optional<std::uint64_t> request_id_of(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("requestId");
  if (it == v.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto i = it->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::string string_member(const json::Value& v, const char* key, std::string fallback) {
  auto it = v.find(key);
  if (it != v.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

}  // namespace

struct DebugHost::Serve {
  std::shared_ptr<DebugHost> host;
  WatchSender<bool> connected;
  WatchSender<bool> ready;
  std::optional<DebugEventSender> events;

  void send_event(DebugEvent e) const {
    if (events) (void)events->send(std::move(e));
  }

  void handle_text(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed) {
      write_stderr("warn: Ignoring malformed message: " + text + "\n");
      return;
    }
    json::Value& value = *parsed;
    std::string type;
    if (value.is_object()) type = string_member(value, "type", "");
    if (type == "engine:hello") {
      write_stderr("info: Engine connected: " + string_member(value, "platform", "unknown") + " " +
                   string_member(value, "engineVersion", "unknown") + " (entry " + string_member(value, "entry", "") +
                   ")\n");
      connected.set(true);
      send_event(debug_event::EngineConnected{});
      auto it = value.find("ready");
      if (it != value.end() && it->is_boolean() && it->get<bool>()) {
        ready.set(true);
        send_event(debug_event::EngineReady{});
      }
      return;
    }
    if (type == "engine:ready") {
      ready.set(true);
      send_event(debug_event::EngineReady{});
      return;
    }
    if (type == "engine:log" && events) {
      auto it = value.find("entry");
      if (it != value.end()) {
        if (auto entry = deserialize_log_entry(*it)) send_event(debug_event::EngineLog{std::move(*entry)});
      }
    }
    if (host->m_engine_messages.receiver_count() > 0) host->m_engine_messages.send(value);
    auto id = request_id_of(value);
    if (!id) return;
    std::optional<OneshotSender<EngineReply>> slot;
    {
      std::lock_guard lock(host->m_lock);
      auto it = host->m_pending.find(*id);
      if (it == host->m_pending.end()) return;
      slot.emplace(std::move(it->second));
      host->m_pending.erase(it);
    }
    if (type.size() >= 6 && type.ends_with(":error")) {
      std::string message = string_member(value, "message", "Unknown error");
      std::optional<std::string> stack;
      auto it = value.find("stack");
      if (it != value.end() && it->is_string()) stack = it->get<std::string>();
      (void)slot->send(fail(message + format_error_stack_suffix(stack)));
    } else {
      (void)slot->send(std::move(value));
    }
  }

  void disconnect() {
    std::map<std::uint64_t, OneshotSender<EngineReply>> failed;
    {
      std::lock_guard lock(host->m_lock);
      host->m_connection.reset();
      failed.swap(host->m_pending);
    }
    for (auto& [id, slot] : failed) (void)slot.send(fail("Engine disconnected before answering."));
  }

  // Serve one handshaken engine connection until it ends or shutdown.
  asio::awaitable<void> serve_connection(ServeState& state, std::shared_ptr<WebSocket> ws) {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = queue_channel<std::string>();
    {
      std::lock_guard lock(host->m_lock);
      host->m_connection.emplace(std::move(tx));
    }
    auto abort = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(ex, engine_socket_writer_task(ws, std::move(rx), abort),
                   asio::bind_cancellation_slot(abort->slot(), asio::detached));
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await ws->async_read(buffer, nothrow);
      if (ec || state.stopping) break;
      if (!ws->got_text()) continue;
      handle_text(beast::buffers_to_string(buffer.data()));
      // A huge message leaves no huge buffer behind.
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    }
    // The writer stops before the pending requests fail, so nothing it still
    // sends can be answered after the table was emptied.
    abort->emit(asio::cancellation_type::terminal);
    error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
    state.current = nullptr;
    disconnect();
  }

  asio::awaitable<void> run(std::shared_ptr<ServeState> state, WatchReceiver<bool> shutdown) {
    auto ex = co_await asio::this_coro::executor;
    auto stop_watch = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(ex, watch_shutdown(state, std::move(shutdown)),
                   asio::bind_cancellation_slot(stop_watch->slot(), asio::detached));
    while (!state->stopping) {
      tcp::socket socket(ex);
      auto [aec] = co_await state->acceptor.async_accept(socket, nothrow);
      if (aec || state->stopping) break;
      beast::tcp_stream stream(std::move(socket));
      state->current = &stream.socket();
      beast::flat_buffer buffer;
      http::request_parser<http::empty_body> parser;
      auto [rec, rn] = co_await http::async_read(stream, buffer, parser, nothrow);
      if (state->stopping) break;
      if (rec) {
        state->current = nullptr;
        continue;
      }
      auto req = parser.release();
      UpgradeRequest view;
      view.version = req.version();
      view.method = std::string(req.method_string());
      view.target = std::string(req.target());
      view.has_host = req.find(http::field::host) != req.end();
      view.connection = std::string(req[http::field::connection]);
      view.upgrade = std::string(req[http::field::upgrade]);
      view.key = std::string(req[http::field::sec_websocket_key]);
      view.ws_version = std::string(req[http::field::sec_websocket_version]);
      switch (check_engine_upgrade(view, host->m_session_id)) {
        case UpgradeVerdict::accept: break;
        case UpgradeVerdict::forbidden: {
          http::response<http::string_body> res{http::status::forbidden, 11};
          res.set(http::field::connection, "close");
          res.prepare_payload();
          (void)co_await http::async_write(stream, res, nothrow);
          error_code ignored;
          stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          state->current = nullptr;
          continue;
        }
        case UpgradeVerdict::broken: state->current = nullptr; continue;
      }
      auto ws = std::make_shared<WebSocket>(std::move(stream));
      state->current = &beast::get_lowest_layer(*ws).socket();
      ws->read_message_max(k_engine_message_limit);
      auto [hec] = co_await ws->async_accept(req, nothrow);
      if (state->stopping) break;
      if (hec) {
        state->current = nullptr;
        continue;
      }
      co_await serve_connection(*state, ws);
    }
    state->current = nullptr;
    error_code ignored;
    state->acceptor.close(ignored);
    stop_watch->emit(asio::cancellation_type::terminal);
    // Nothing can be broadcast any more: let followers of the messages end.
    host->m_engine_messages.close();
  }
};

std::string debug_endpoint_url(std::uint16_t port, std::string_view session_id) {
  return "ws://127.0.0.1:" + std::to_string(port) + "/debug/ws?sessionId=" + std::string(session_id) +
         "&role=engine";
}

std::string format_error_stack_suffix(const std::optional<std::string>& stack) {
  if (!stack) return {};
  return "\n" + *stack;
}

DebugHost::DebugHost(std::string session_id, std::uint16_t port, WatchReceiver<bool> connected,
                     WatchReceiver<bool> ready, WatchSender<bool> shutdown)
    : m_session_id(std::move(session_id)),
      m_connected(std::move(connected)),
      m_ready(std::move(ready)),
      m_engine_messages(k_engine_message_capacity),
      m_shutdown(std::move(shutdown)),
      m_port(port) {}

DebugHost::~DebugHost() = default;

BroadcastReceiver<json::Value> DebugHost::subscribe_engine_messages() const { return m_engine_messages.subscribe(); }

std::size_t DebugHost::pending_requests() const {
  std::lock_guard lock(m_lock);
  return m_pending.size();
}

bool DebugHost::has_connection() const {
  std::lock_guard lock(m_lock);
  return m_connection.has_value();
}

asio::awaitable<Result<std::shared_ptr<DebugHost>>> DebugHost::bind(std::string session_id, std::uint16_t port,
                                                                     std::optional<DebugEventSender> events) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) co_return fail(Error::from_code(ec));

  auto [connected_tx, connected_rx] = watch_channel(false);
  auto [ready_tx, ready_rx] = watch_channel(false);
  auto [shutdown_tx, shutdown_rx] = watch_channel(false);
  std::shared_ptr<DebugHost> host(new DebugHost(std::move(session_id), bound.port(), std::move(connected_rx),
                                                std::move(ready_rx), std::move(shutdown_tx)));
  auto serve = std::make_shared<Serve>(Serve{host, std::move(connected_tx), std::move(ready_tx), std::move(events)});
  auto state = std::make_shared<ServeState>(std::move(acceptor));
  auto task = [](std::shared_ptr<Serve> s, std::shared_ptr<ServeState> st,
                 WatchReceiver<bool> shut) -> asio::awaitable<void> {
    co_await s->run(std::move(st), std::move(shut));
  };
  host->m_host_task = co_await start_task(on_own_strand(task(std::move(serve), std::move(state), std::move(shutdown_rx))));
  co_return host;
}

asio::awaitable<void> DebugHost::join_serve_task() {
  auto guard = co_await m_host_task_lock.lock();
  if (!m_host_task) co_return;
  auto handle = std::move(*m_host_task);
  m_host_task.reset();
  co_await handle.join();
}

}  // namespace kivo
