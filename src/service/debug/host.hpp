#pragma once

// The debug host: the toolchain's end of the debug bridge. A WebSocket endpoint
// on 127.0.0.1 that serves one engine connection at a time, turns the engine's
// announcements into the `connected` / `ready` flags and events, relays the
// engine's messages, and matches replies to the requests waiting for them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/debug/events.hpp"
#include "service/util/async_mutex.hpp"
#include "service/util/broadcast.hpp"
#include "service/util/error.hpp"
#include "service/util/join_handle.hpp"
#include "service/util/json.hpp"
#include "service/util/oneshot.hpp"
#include "service/util/watch.hpp"

namespace kivo {

// The outcome of one engine request: the engine's whole reply, or an error.
using EngineReply = Result<json::Value>;

// How many engine messages a subscriber may fall behind before it loses some.
inline constexpr std::size_t k_engine_message_capacity = 512;
// The largest incoming message an engine may send, and the largest frame of one.
inline constexpr std::size_t k_engine_message_limit = 64 * 1024 * 1024;
inline constexpr std::size_t k_engine_frame_limit = 16 * 1024 * 1024;
// The most JSON values one engine message may hold. A message of tiny values
// (a long array of zeros) costs far more in memory than its bytes; this keeps
// one message's tree within a few tens of megabytes while leaving room for
// the largest node trees and log batches an engine sends.
inline constexpr std::size_t k_engine_message_value_limit = 1024 * 1024;
// How long a connection may take to send its upgrade request (and to take the
// answer) before it is closed, so that a socket that stays silent never keeps
// the engine waiting.
inline constexpr std::chrono::milliseconds k_engine_handshake_timeout{5000};
// How long the closing of an engine connection (after its Close, or after a
// frame that breaks the protocol) waits for the engine to close its side,
// so that a peer that keeps its socket open cannot hold up the next engine.
inline constexpr std::chrono::milliseconds k_engine_close_timeout{1000};
// How long a request waits for its reply beyond the time the request itself
// gives the engine ("timeoutMs"), before it fails.
inline constexpr std::uint64_t k_engine_reply_timeout_ms = 30000;

// The endpoint URL an engine connects to: "ws://127.0.0.1:{port}/debug/ws?sessionId={id}&role=engine".
std::string debug_endpoint_url(std::uint16_t port, std::string_view session_id);
// How long a request with `message` waits for its reply: `margin_ms` beyond the
// message's "timeoutMs" when that is a positive integer.
std::uint64_t engine_reply_timeout_ms(const json::Value& message, std::uint64_t margin_ms = k_engine_reply_timeout_ms);
// "\n" followed by `stack` when one is given; the empty text otherwise.
std::string format_error_stack_suffix(const std::optional<std::string>& stack);

// One host per session, shared by the session, its serve task and every
// request in flight.
class DebugHost : public std::enable_shared_from_this<DebugHost> {
 public:
  // Bind a listener on 127.0.0.1:`port` (0: the system chooses), start the
  // serve task on the caller's executor and return the host. The system's
  // error (say, the port being in use) when binding fails; nothing runs then.
  static boost::asio::awaitable<Result<std::shared_ptr<DebugHost>>> bind(std::string session_id, std::uint16_t port,
                                                                          std::optional<DebugEventSender> events);

  DebugHost(const DebugHost&) = delete;
  DebugHost& operator=(const DebugHost&) = delete;
  ~DebugHost();

  // The session identifier the engine must present (and every request carries).
  const std::string& session_id() const { return m_session_id; }
  // The port the listener is bound to.
  std::uint16_t port() const { return m_port; }

  // Send request `command` (such as "engine:eval") with the members of
  // `params` (when it is an object) and wait for the reply. Fails with "No
  // engine is connected.", "Engine disconnected before answering.", the
  // engine's error message followed by "\n" and its stack, a reply that could
  // not be read, or the time-out: k_engine_reply_timeout_ms beyond the
  // request's own "timeoutMs" (when it is a non-negative integer).
  boost::asio::awaitable<EngineReply> request(std::string_view command, json::Value params);
  // The same without parameters.
  boost::asio::awaitable<EngineReply> request(std::string_view command);
  // Wait until an engine has said hello (ever), at most `timeout_ms`.
  boost::asio::awaitable<Status> wait_connected(std::uint64_t timeout_ms);
  // Wait until an engine has reported readiness (ever), at most `timeout_ms`.
  boost::asio::awaitable<Status> wait_ready(std::uint64_t timeout_ms);

  // A receiver of every engine message (except hello and ready) from now on.
  BroadcastReceiver<json::Value> subscribe_engine_messages() const;
  // True once an engine has said hello / reported readiness; never false again.
  bool is_connected() const { return m_connected.get(); }
  // True once the host was asked to shut down (a stop, or the native engine ending).
  bool is_shut_down() const { return m_shutdown.get(); }
  bool is_ready() const { return m_ready.get(); }
  // True while an engine connection is being served.
  bool has_connection() const;
  // How many requests wait for a reply.
  std::size_t pending_requests() const;
  // How many times the listener rested after an accept that failed for want of
  // descriptors or memory.
  std::uint64_t accept_rests() const { return m_accept_rests.load(); }

  // How long requests wait for a reply beyond their own "timeoutMs" (by default
  // k_engine_reply_timeout_ms); for tests that need a short one.
  void set_reply_timeout_margin(std::uint64_t ms) { m_reply_margin_ms = ms; }
  // How long a closing connection waits for the engine's side to close (by
  // default k_engine_close_timeout); for tests that need a short one.
  void set_close_timeout(std::chrono::milliseconds t) { m_close_timeout_ms = static_cast<std::uint64_t>(t.count()); }

  // Ask the serve task to end (disconnecting a served engine first).
  void shutdown() const { m_shutdown.set(true); }
  // Take the serve task's handle, if still there, and wait for the task's end.
  boost::asio::awaitable<void> join_serve_task();

  struct Serve;  // the serve task's side (host.cpp)

 private:
  DebugHost(std::string session_id, std::uint16_t port, WatchReceiver<bool> connected, WatchReceiver<bool> ready,
            WatchSender<bool> shutdown);

  std::string m_session_id;
  WatchReceiver<bool> m_connected;
  WatchReceiver<bool> m_ready;
  BroadcastSender<json::Value> m_engine_messages;
  WatchSender<bool> m_shutdown;
  std::atomic<std::uint64_t> m_next_request_id{1};
  std::atomic<std::uint64_t> m_reply_margin_ms{k_engine_reply_timeout_ms};
  std::atomic<std::uint64_t> m_accept_rests{0};
  std::atomic<std::uint64_t> m_close_timeout_ms{static_cast<std::uint64_t>(k_engine_close_timeout.count())};

  // The connection slot and the pending table share one lock, so that a
  // request registers only while a connection is present, and a disconnect
  // fails every request registered before it: no request can slip in between
  // and wait for a reply that nobody will send.
  mutable std::mutex m_lock;
  class Outbox;  // what the served engine is sent (host.cpp)
  std::shared_ptr<Outbox> m_connection;
  // Queue `text` for the served engine; false once its connection stopped
  // taking messages. Called with `m_lock` held, while a connection is present;
  // sets `to_start` when nothing was being written, and the caller then starts
  // the writing with start_writing once the lock is released.
  bool queue_for_engine(std::string text, std::shared_ptr<Outbox>& to_start);
  static void start_writing(const std::shared_ptr<Outbox>& outbox);
  // The text of request `id` for `command` with the members of `message`.
  std::string request_text(json::Value& message, std::string_view command, std::uint64_t id) const;
  // ',"sessionId":"…"}', the end of every request's text.
  std::string m_request_tail;
  struct Pending {
    OneshotSender<EngineReply> reply;
    std::chrono::steady_clock::time_point deadline;
    std::string command;
    std::uint64_t timeout_ms;
  };
  std::map<std::uint64_t, Pending> m_pending;
  // The time-outs of the pending requests are watched by one timer of the
  // serve task; `m_expiry_armed` is the earliest deadline it is known to wake
  // for, so that a request re-arms it only when its own deadline is earlier.
  std::chrono::steady_clock::time_point m_expiry_armed = std::chrono::steady_clock::time_point::max();
  std::function<void(std::chrono::steady_clock::time_point)> m_rearm_expiry;

  AsyncMutex m_host_task_lock;
  std::optional<JoinHandle> m_host_task;
  std::uint16_t m_port = 0;
};

}  // namespace kivo
