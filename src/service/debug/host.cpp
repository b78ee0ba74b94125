#include "service/debug/host.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/handshake.hpp"
#include "service/util/accept_error.hpp"
#include "service/util/notify.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// The engine connection under the WebSocket layer: a TCP stream whose closing
// is bounded, and which can gather several writes into one. The WebSocket
// layer ends a connection (after a Close from either side, or after a frame
// that breaks the protocol) by shutting down its own sending side and then
// reading until the peer closes too; a peer that never does would hold the
// connection, and with it every waiting request and the next engine, for good.
// Here that wait ends after a short time, and the host learns the moment the
// closing starts, so the waiting requests fail at once.
//
// While the stream is corked, or its own write of gathered bytes is under way,
// what the WebSocket layer writes is kept, in order, and its write completes
// at once; uncorking writes all that was kept in one go. Every byte of the
// connection passes through here in the order the WebSocket layer wrote it, so
// its own frames (a Pong, a Close) never land inside another one. Used on the
// serve strand only.
class EngineStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using Flushed = asio::any_completion_handler<void(error_code)>;

  EngineStream(beast::tcp_stream next, std::chrono::milliseconds close_timeout)
      : m_next(std::move(next)), m_close_timeout(close_timeout) {}

  executor_type get_executor() noexcept { return m_next.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return m_next; }
  const beast::tcp_stream& next_layer() const noexcept { return m_next; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return m_next.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (!m_corked && !m_flushing && !m_write_error) {
            m_next.async_write_some(b, std::move(handler));
            return;
          }
          std::size_t n = 0;
          if (!m_write_error) {
            for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
              asio::const_buffer piece(*it);
              m_kept.append(static_cast<const char*>(piece.data()), piece.size());
              n += piece.size();
            }
          }
          asio::post(m_next.get_executor(), asio::append(std::move(handler), m_write_error, n));
        },
        token, buffers);
  }

  // Keep what is written from now on until uncork().
  void cork() { m_corked = true; }
  // Write everything kept; `done` gets the outcome once it is all written (or
  // the first failure, which every later write then reports too).
  void uncork(Flushed done) {
    m_corked = false;
    m_flushed.push_back(std::move(done));
    flush();
  }

  // Called once, on the serve strand, when the connection starts closing.
  void on_closing(std::function<void()> f) { m_on_closing = std::move(f); }

  // Found by the WebSocket layer for this stream type in place of its own.
  template <class Handler>
  friend void async_teardown(beast::role_type, EngineStream& s, Handler&& handler) {
    if (auto f = std::exchange(s.m_on_closing, nullptr)) f();
    asio::async_compose<Handler, void(error_code)>(Drain{s, std::make_unique<std::array<char, 1024>>()}, handler,
                                                   s.m_next);
  }

 private:
  // Start writing what is kept, unless a write of it is already under way
  // (which takes up what was added meanwhile); complete the waiters once all is out.
  void flush() {
    if (m_flushing) return;
    if (m_kept.empty() || m_write_error) {
      complete_flushed(m_write_error);
      return;
    }
    m_out.swap(m_kept);
    m_kept.clear();
    m_flushing = true;
    asio::async_write(m_next, asio::buffer(m_out), [this](error_code ec, std::size_t) {
      m_flushing = false;
      m_out.clear();
      if (ec) {
        m_write_error = ec;
        m_kept.clear();
      }
      flush();
    });
  }
  void complete_flushed(error_code ec) {
    auto waiters = std::move(m_flushed);
    m_flushed.clear();
    for (auto& w : waiters) asio::post(m_next.get_executor(), asio::append(std::move(w), ec));
  }

  struct Drain {
    EngineStream& s;
    std::unique_ptr<std::array<char, 1024>> buffer;
    bool draining = false;
    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
      if (!draining) {
        // What was kept (the Close among it) leaves before the sending side is shut.
        if (s.m_corked || s.m_flushing || !s.m_kept.empty()) {
          s.m_corked = false;
          s.m_flushed.push_back(std::move(self));
          s.flush();
          return;
        }
        draining = true;
        error_code ignored;
        s.m_next.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // What the peer still sends is read and dropped (closing with unread
        // bytes would reset the connection and could lose the Close sent to it).
        s.m_next.expires_after(s.m_close_timeout);
        ec = {};
      }
      if (!ec) {
        s.m_next.async_read_some(asio::buffer(*buffer), std::move(self));
        return;
      }
      s.m_next.expires_never();
      // The peer's end of stream is the closing's normal end; a time-out is not.
      self.complete(ec == asio::error::eof ? error_code{} : ec);
    }
  };

  beast::tcp_stream m_next;
  std::chrono::milliseconds m_close_timeout;
  std::function<void()> m_on_closing;
  bool m_corked = false;
  bool m_flushing = false;   // a write of `m_out` is under way
  std::string m_kept;        // written by the WebSocket layer, not yet sent
  std::string m_out;         // being sent
  error_code m_write_error;  // the first failed write of kept bytes
  std::vector<Flushed> m_flushed;
};

using WebSocket = websocket::stream<EngineStream>;

void write_stderr(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

// An upgrade request that was read and accepted, waiting for the serve loop to
// answer it (one engine is served at a time).
struct PendingUpgrade {
  beast::tcp_stream stream;
  http::request<http::empty_body> request;
};

// What the serve task's coroutines share; they all run on one strand.
struct ServeState {
  ServeState(tcp::acceptor a, const asio::any_io_executor& ex)
      : acceptor(std::move(a)), wake_serve(ex), wake_accept(ex), expiry(ex) {}
  tcp::acceptor acceptor;
  bool stopping = false;
  bool serving = false;                  // an engine connection is being served
  tcp::socket* current = nullptr;        // the socket being served or answered
  std::set<tcp::socket*> handshaking;    // sockets whose upgrade request is being read
  std::deque<PendingUpgrade> upgrades;   // read and accepted, in arrival order
  asio::steady_timer wake_serve;         // cancelled when `upgrades` grows or on stop
  asio::steady_timer wake_accept;        // cancelled when serving ends or on stop
  asio::steady_timer expiry;             // the earliest time-out of a pending request
  unsigned tasks = 0;                    // accept loop, handshakes and expiry still running
  asio::steady_timer* tasks_done = nullptr;

  void wake(asio::steady_timer& t) { t.cancel(); }
  void task_ended() {
    if (--tasks == 0 && tasks_done) tasks_done->cancel();
  }
  void close_all() {
    stopping = true;
    error_code ec;
    acceptor.close(ec);
    if (current) current->close(ec);
    for (auto* s : handshaking) s->close(ec);
    for (auto& u : upgrades) u.stream.socket().close(ec);
    wake_serve.cancel();
    wake_accept.cancel();
    expiry.cancel();
  }
};

// How long the listener rests after an accept failed for want of descriptors
// or memory, before it accepts again.
constexpr auto k_engine_accept_rest = std::chrono::milliseconds(50);

// An engine or server started later must not inherit the host's sockets: a
// listener held by a child keeps the port bound after the host is gone, and a
// connection held by one is never closed for its peer.
void keep_from_children(int fd) { (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Wait on `timer` until it is cancelled (or, with an expiry set, expires).
asio::awaitable<void> wait_on(asio::steady_timer& timer) { (void)co_await timer.async_wait(nothrow); }

// Close whatever the serve task waits on once shutdown is asked for.
asio::awaitable<void> watch_shutdown(std::shared_ptr<ServeState> state, WatchReceiver<bool> shutdown) {
  try {
    (void)co_await shutdown.wait_for([](bool v) { return v; });
  } catch (...) {
    co_return;  // the serve task ended first
  }
  state->close_all();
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

// The "requestId" of a message that the reader refused, when the members
// before the fault (skipped for their syntax only, so a number out of range or
// a lone surrogate in one of them does not stop the search) still show one.
std::optional<std::uint64_t> request_id_of_rejected(std::string_view text) {
  json::Reader reader(text);
  // Skipping costs no stack per level: a member nested too deep to be read is
  // still passed over.
  reader.limit_depth(static_cast<std::size_t>(-1));
  std::optional<std::uint64_t> id;
  (void)reader.read_object("a map", [&](std::string_view key) -> Status {
    if (key != "requestId") return reader.skip_value();
    auto v = reader.read_u64();
    if (!v) return std::unexpected(v.error());
    id = *v;
    return {};
  });
  return id;
}

std::string string_member(const json::Value& v, const char* key, std::string fallback) {
  auto it = v.find(key);
  if (it != v.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

}  // namespace

// Texts for the served engine, queued by requests on any thread and written
// in order, one Text message each, on the serve strand; the texts that are
// queued while one is being written leave together, in one write. The text queued while
// nothing is being written starts the writing, straight from the request when
// the strand is free on the request's thread; each finished write starts the
// next. So a request neither waits for a writer task to wake up nor for a turn
// of the event loop before its text leaves. A failed write closes the outbox:
// later texts are refused and the connection ends through its reader.
class DebugHost::Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  Outbox(std::shared_ptr<WebSocket> ws, asio::any_io_executor strand) : m_ws(std::move(ws)), m_strand(std::move(strand)) {}

  // Queue `text`; false once closed. True in `start` when nothing is being
  // written: the caller then calls start().
  bool queue(std::string text, bool& start) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_queued.push_back(std::move(text));
    start = !m_writing;
    m_writing = true;
    return true;
  }

  // Write the queued texts on the strand: here and now when the strand is idle
  // and this thread runs its context, otherwise as soon as the strand is free.
  void start() {
    asio::dispatch(m_strand, [self = shared_from_this()] { self->write_next(); });
  }

  // Refuse further texts and drop the queued ones; a write under way ends
  // with the socket.
  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queued.clear();
  }

 private:
  // On the strand, with `m_writing` set. Several queued texts are written
  // through the corked stream and leave in one write; a lone one goes straight.
  void write_next() {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed || m_queued.empty()) {
        m_writing = false;
        return;
      }
      // Texts are gathered up to a bound, so that large ones are not copied
      // (and a long queue is not copied at once): one over it goes alone.
      m_batch.clear();
      std::size_t bytes = 0;
      while (!m_queued.empty() && (m_batch.empty() || bytes + m_queued.front().size() <= k_gathered_bytes)) {
        bytes += m_queued.front().size();
        m_batch.push_back(std::move(m_queued.front()));
        m_queued.pop_front();
      }
    }
    m_ws->text(true);
    if (m_batch.size() > 1) m_ws->next_layer().cork();
    write_batch(0);
  }

  void write_batch(std::size_t i) {
    if (i == m_batch.size()) {
      if (m_batch.size() == 1) {
        write_next();
        return;
      }
      m_ws->next_layer().uncork(asio::bind_executor(m_strand, [self = shared_from_this()](error_code ec) {
        if (ec) {
          self->fail();
          return;
        }
        self->write_next();
      }));
      return;
    }
    m_ws->async_write(asio::buffer(m_batch[i]),
                      asio::bind_executor(m_strand, [self = shared_from_this(), i](error_code ec, std::size_t) {
                        if (ec) {
                          // A corked stream is flushed by the closing that follows.
                          self->fail();
                          return;
                        }
                        self->write_batch(i + 1);
                      }));
  }

  void fail() {
    close();
    std::lock_guard lock(m_mutex);
    m_writing = false;
  }

  static constexpr std::size_t k_gathered_bytes = 64 * 1024;

  std::shared_ptr<WebSocket> m_ws;
  asio::any_io_executor m_strand;
  std::mutex m_mutex;
  std::deque<std::string> m_queued;
  std::deque<std::string> m_batch;  // the texts being written, on the strand
  bool m_writing = false;  // a write is under way or about to start
  bool m_closed = false;
};

bool DebugHost::queue_for_engine(std::string text, std::shared_ptr<Outbox>& to_start) {
  bool start = false;
  if (!m_connection->queue(std::move(text), start)) return false;
  if (start) to_start = m_connection;
  return true;
}

void DebugHost::start_writing(const std::shared_ptr<Outbox>& outbox) { outbox->start(); }

struct DebugHost::Serve {
  std::shared_ptr<DebugHost> host;
  WatchSender<bool> connected;
  WatchSender<bool> ready;
  std::optional<DebugEventSender> events;

  void send_event(DebugEvent e) const {
    if (events) (void)events->send(std::move(e));
  }

  // Take the pending entry of `id`, if any.
  std::optional<OneshotSender<EngineReply>> take_pending(std::uint64_t id) {
    std::lock_guard lock(host->m_lock);
    auto it = host->m_pending.find(id);
    if (it == host->m_pending.end()) return std::nullopt;
    std::optional<OneshotSender<EngineReply>> slot(std::move(it->second.reply));
    host->m_pending.erase(it);
    return slot;
  }

  void handle_rejected(std::string_view text, const Error& why) {
    // Written in pieces: the text may be tens of megabytes. The engine's bytes are shown with
    // their control characters visible, so a malformed message cannot act on the terminal.
    (void)std::fwrite("warn: Ignoring malformed message: ", 1, 34, stderr);
    constexpr std::size_t k_piece = 64 * 1024;
    for (std::size_t at = 0; at < text.size();) {
      // A piece ends before a UTF-8 continuation byte, so no character is split between two.
      std::size_t end = std::min(text.size(), at + k_piece);
      while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
      const std::string piece = visible_text(text.substr(at, end - at));
      (void)std::fwrite(piece.data(), 1, piece.size(), stderr);
      at = end;
    }
    (void)std::fwrite("\n", 1, 1, stderr);
    (void)std::fflush(stderr);
    // A reply the reader refuses would otherwise leave its request waiting.
    auto id = request_id_of_rejected(text);
    if (!id) return;
    if (auto slot = take_pending(*id)) (void)slot->send(fail("The engine's reply could not be read: " + why.plain()));
  }

  // Act on one engine message; true when it answered a waiting request.
  bool handle_text(std::string_view text) {
    auto parsed = json::parse(text, {.max_values = k_engine_message_value_limit, .keep_number_text = true});
    if (!parsed) {
      handle_rejected(text, parsed.error());
      return false;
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
      return false;
    }
    if (type == "engine:ready") {
      ready.set(true);
      send_event(debug_event::EngineReady{});
      return false;
    }
    if (type == "engine:log" && events) {
      auto it = value.find("entry");
      if (it != value.end()) {
        if (auto entry = deserialize_log_entry(*it)) send_event(debug_event::EngineLog{std::move(*entry)});
      }
    }
    if (host->m_engine_messages.receiver_count() > 0) host->m_engine_messages.send(value);
    auto id = request_id_of(value);
    if (!id) return false;
    auto slot = take_pending(*id);
    if (!slot) return false;
    if (type.size() >= 6 && type.ends_with(":error")) {
      std::string message = string_member(value, "message", "Unknown error");
      std::optional<std::string> stack;
      auto it = value.find("stack");
      if (it != value.end() && it->is_string()) stack = it->get<std::string>();
      return slot->send(fail(message + format_error_stack_suffix(stack)));
    }
    return slot->send(std::move(value));
  }

  void disconnect() {
    std::map<std::uint64_t, Pending> failed;
    {
      std::lock_guard lock(host->m_lock);
      host->m_connection.reset();
      failed.swap(host->m_pending);
    }
    for (auto& [id, p] : failed) (void)p.reply.send(fail("Engine disconnected before answering."));
  }

  // Fail the requests whose time is up; wake again for the next deadline.
  asio::awaitable<void> expire_requests(std::shared_ptr<ServeState> state) {
    using clock = std::chrono::steady_clock;
    while (!state->stopping) {
      co_await wait_on(state->expiry);
      if (state->stopping) break;
      std::vector<std::pair<OneshotSender<EngineReply>, std::string>> expired;
      auto next = clock::time_point::max();
      {
        std::lock_guard lock(host->m_lock);
        auto now = clock::now();
        for (auto it = host->m_pending.begin(); it != host->m_pending.end();) {
          if (it->second.deadline <= now) {
            expired.emplace_back(std::move(it->second.reply), "The engine did not answer " + it->second.command +
                                                                  " within " + std::to_string(it->second.timeout_ms) +
                                                                  "ms.");
            it = host->m_pending.erase(it);
          } else {
            next = std::min(next, it->second.deadline);
            ++it;
          }
        }
        host->m_expiry_armed = next;
        state->expiry.expires_at(next);
      }
      for (auto& [slot, message] : expired) (void)slot.send(fail(std::move(message)));
    }
  }

  // Read one connection's upgrade request within the handshake time-out and
  // judge it; an accepted one waits in `upgrades` for the serve loop.
  asio::awaitable<void> handshake(std::shared_ptr<ServeState> state, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    tcp::socket* raw = &stream.socket();
    state->handshaking.insert(raw);
    stream.expires_after(k_engine_handshake_timeout);
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, nothrow);
    state->handshaking.erase(raw);
    if (rec || state->stopping) co_return;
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
        state->handshaking.insert(raw);
        stream.expires_after(k_engine_handshake_timeout);
        (void)co_await http::async_write(stream, res, nothrow);
        state->handshaking.erase(raw);
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      case UpgradeVerdict::broken: co_return;
    }
    stream.expires_never();
    state->upgrades.push_back(PendingUpgrade{std::move(stream), std::move(req)});
    state->wake(state->wake_serve);
  }

  // Accept connections while no engine is served, each handshaken on its own.
  asio::awaitable<void> accept_loop(std::shared_ptr<ServeState> state) {
    auto ex = co_await asio::this_coro::executor;
    while (!state->stopping) {
      if (state->serving) {
        state->wake_accept.expires_at(std::chrono::steady_clock::time_point::max());
        co_await wait_on(state->wake_accept);
        continue;
      }
      tcp::socket socket(ex);
      auto [aec] = co_await state->acceptor.async_accept(socket, nothrow);
      if (state->stopping) break;
      if (aec == asio::error::operation_aborted) continue;  // paused by the serve loop
      if (aec && is_passing_accept_error(aec)) {
        // Out of descriptors or memory: once some connection has ended the
        // next accept succeeds, so the listener rests and tries again.
        host->m_accept_rests.fetch_add(1);
        state->wake_accept.expires_after(k_engine_accept_rest);
        co_await wait_on(state->wake_accept);
        continue;
      }
      if (aec) {
        // Accepting failed: the host accepts no further engine.
        state->close_all();
        break;
      }
      keep_from_children(socket.native_handle());
      ++state->tasks;
      asio::co_spawn(ex, handshake(state, std::move(socket)), [state](std::exception_ptr) { state->task_ended(); });
    }
  }

  // Serve one handshaken engine connection until it ends or shutdown.
  asio::awaitable<void> serve_connection(ServeState& state, std::shared_ptr<WebSocket> ws) {
    auto ex = co_await asio::this_coro::executor;
    auto outbox = std::make_shared<Outbox>(ws, ex);
    {
      std::lock_guard lock(host->m_lock);
      host->m_connection = outbox;
    }
    // Once the connection closes nothing more will be answered: the waiting
    // requests fail then, not when the engine's side has closed too.
    ws->next_layer().on_closing([this, outbox] {
      outbox->close();
      disconnect();
    });
    beast::flat_buffer buffer;
    std::size_t message_bytes = 0;
    for (;;) {
      // A frame header is checked against the message limit as it arrives; this
      // limit lets the next frame bring at most one frame's worth beyond what
      // the message already holds, within the message's own limit.
      ws->read_message_max(std::min(k_engine_message_limit, message_bytes + k_engine_frame_limit));
      auto [ec, n] = co_await ws->async_read_some(buffer, 0, nothrow);
      if (state.stopping) break;
      if (ec) {
        if (ec == websocket::error::message_too_big) {
          write_stderr("warn: Disconnecting the engine: it sent a frame over 16 MiB or a message over 64 MiB.\n");
        }
        break;
      }
      message_bytes += n;
      if (!ws->is_message_done()) continue;
      bool answered = false;
      if (ws->got_text()) {
        answered = handle_text(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
      }
      buffer.clear();
      message_bytes = 0;
      // A huge message leaves no huge buffer behind.
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
      // The request just answered runs first: its caller's next request then
      // finds the strand free and leaves at once, and the next read (which
      // finds nothing yet on the socket) waits until after it, instead of
      // standing between the reply and the next request. Deferred, as a
      // continuation: it queues behind the woken request on this thread and
      // wakes no other one.
      if (answered) co_await asio::defer(state.acceptor.get_executor(), asio::use_awaitable);
    }
    // The writing stops before the pending requests fail, so nothing still
    // sent can be answered after the table was emptied.
    outbox->close();
    ws->next_layer().on_closing(nullptr);
    error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
    state.current = nullptr;
    disconnect();
  }

  asio::awaitable<void> run(std::shared_ptr<ServeState> state, WatchReceiver<bool> shutdown) {
    auto ex = co_await asio::this_coro::executor;
    {
      std::lock_guard lock(host->m_lock);
      host->m_rearm_expiry = [ex, state](std::chrono::steady_clock::time_point at) {
        asio::post(ex, [state, at] {
          if (!state->stopping && at < state->expiry.expiry()) state->expiry.expires_at(at);
        });
      };
    }
    state->expiry.expires_at(std::chrono::steady_clock::time_point::max());
    auto stop_watch = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(ex, watch_shutdown(state, std::move(shutdown)),
                   asio::bind_cancellation_slot(stop_watch->slot(), asio::detached));
    auto on_end = [state](std::exception_ptr) { state->task_ended(); };
    state->tasks += 2;
    asio::co_spawn(ex, accept_loop(state), on_end);
    asio::co_spawn(ex, expire_requests(state), on_end);
    while (!state->stopping) {
      if (state->upgrades.empty()) {
        state->wake_serve.expires_at(std::chrono::steady_clock::time_point::max());
        co_await wait_on(state->wake_serve);
        continue;
      }
      PendingUpgrade next = std::move(state->upgrades.front());
      state->upgrades.pop_front();
      state->serving = true;
      // The listener is not polled while an engine is served: a second engine
      // waits in the backlog, unanswered, until this one is done.
      error_code ignored;
      state->acceptor.cancel(ignored);
      auto ws = std::make_shared<WebSocket>(std::move(next.stream),
                                            std::chrono::milliseconds(host->m_close_timeout_ms.load()));
      state->current = &beast::get_lowest_layer(*ws).socket();
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = k_engine_handshake_timeout;
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws->set_option(limits);
      auto [hec] = co_await ws->async_accept(next.request, nothrow);
      if (!hec && !state->stopping) co_await serve_connection(*state, ws);
      state->current = nullptr;
      state->serving = false;
      state->wake(state->wake_accept);
    }
    state->close_all();
    stop_watch->emit(asio::cancellation_type::terminal);
    // The accept loop, the handshakes and the expiry watch hold the state; wait
    // until each has seen the stop.
    asio::steady_timer done(ex);
    state->tasks_done = &done;
    while (state->tasks > 0) {
      done.expires_at(std::chrono::steady_clock::time_point::max());
      co_await wait_on(done);
    }
    state->tasks_done = nullptr;
    {
      // The state's timers and sockets must not outlive the runtime with the host.
      std::lock_guard lock(host->m_lock);
      host->m_rearm_expiry = nullptr;
    }
    // Nothing can be broadcast any more: let followers of the messages end.
    host->m_engine_messages.close();
  }
};

std::string debug_endpoint_url(std::uint16_t port, std::string_view session_id) {
  return "ws://127.0.0.1:" + std::to_string(port) + "/debug/ws?sessionId=" + std::string(session_id) +
         "&role=engine";
}

std::uint64_t engine_reply_timeout_ms(const json::Value& message, std::uint64_t margin_ms) {
  std::uint64_t own = 0;
  if (auto it = message.find("timeoutMs"); it != message.end()) {
    if (it->is_number_unsigned()) {
      own = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() > 0) {
      own = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  // Beyond about 35 years the deadline would not fit the clock.
  constexpr std::uint64_t k_longest = std::uint64_t{1} << 40;
  return std::min(own, k_longest) + std::min(margin_ms, k_longest);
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
      m_port(port) {
  m_request_tail = ",\"sessionId\":";
  json::append_string(m_request_tail, m_session_id);
  m_request_tail += '}';
}

DebugHost::~DebugHost() = default;

BroadcastReceiver<json::Value> DebugHost::subscribe_engine_messages() const { return m_engine_messages.subscribe(); }

std::size_t DebugHost::pending_requests() const {
  std::lock_guard lock(m_lock);
  return m_pending.size();
}

bool DebugHost::has_connection() const {
  std::lock_guard lock(m_lock);
  return m_connection != nullptr;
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
  if (ec) co_return fail(Error::from_code(ec).context("Cannot listen on 127.0.0.1:" + std::to_string(port)));
  keep_from_children(acceptor.native_handle());

  auto [connected_tx, connected_rx] = watch_channel(false);
  auto [ready_tx, ready_rx] = watch_channel(false);
  auto [shutdown_tx, shutdown_rx] = watch_channel(false);
  std::shared_ptr<DebugHost> host(new DebugHost(std::move(session_id), bound.port(), std::move(connected_rx),
                                                std::move(ready_rx), std::move(shutdown_tx)));
  auto serve = std::make_shared<Serve>(Serve{host, std::move(connected_tx), std::move(ready_tx), std::move(events)});
  auto state = std::make_shared<ServeState>(std::move(acceptor), ex);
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
