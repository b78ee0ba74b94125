// The request side of the debug host: sending one request and waiting for
// its reply, and the two waits for the engine's announcements.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/host.hpp"
#include "service/util/notify.hpp"

namespace kivo {

namespace asio = boost::asio;

namespace {

enum class WaitOutcome { ok, timed_out, stopped };

// Beyond this the deadline cannot be represented; such a wait has none.
constexpr std::uint64_t k_max_timeout_ms = std::uint64_t{1} << 52;

asio::awaitable<void> wait_flag_on_strand(WatchReceiver<bool>& flag, std::uint64_t timeout_ms, WaitOutcome& out) {
  using namespace asio::experimental::awaitable_operators;
  auto is_true = [](bool v) { return v; };
  if (timeout_ms > k_max_timeout_ms) {
    out = co_await flag.wait_for(is_true) ? WaitOutcome::ok : WaitOutcome::stopped;
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(timeout_ms));
  auto r = co_await (flag.wait_for(is_true) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) {
    out = std::get<0>(r) ? WaitOutcome::ok : WaitOutcome::stopped;
  } else {
    out = WaitOutcome::timed_out;
  }
}

asio::awaitable<WaitOutcome> wait_flag(WatchReceiver<bool> flag, std::uint64_t timeout_ms) {
  if (flag.get()) co_return WaitOutcome::ok;
  WaitOutcome out = WaitOutcome::stopped;
  co_await on_own_strand(wait_flag_on_strand(flag, timeout_ms, out));
  co_return out;
}

}  // namespace

std::string DebugHost::request_text(json::Value& message, std::string_view command, std::uint64_t id) const {
  const auto& members = message.get_ref<const json::Value::object_t&>();
  bool names_own_member = std::any_of(members.begin(), members.end(), [](const auto& m) {
    return m.first == "type" || m.first == "requestId" || m.first == "sessionId";
  });
  if (names_own_member) {
    // Such a member keeps its place and takes the request's value.
    json::set_member(message, "type", json::Value(std::string(command)));
    json::set_member(message, "requestId", json::Value(id));
    json::set_member(message, "sessionId", json::Value(m_session_id));
    return json::to_compact(message);
  }
  // Otherwise the three follow the members: written straight after them,
  // without a tree for the whole message.
  std::string text;
  text.reserve(96 + m_request_tail.size());
  json::append_compact(text, message);
  text.pop_back();  // the closing brace
  if (!members.empty()) text += ',';
  text += "\"type\":";
  json::append_string(text, command);
  text += ",\"requestId\":";
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
  text += m_request_tail;
  return text;
}

asio::awaitable<EngineReply> DebugHost::request(std::string_view command) {
  auto r = co_await request(command, json::Value());
  co_return r;
}

asio::awaitable<EngineReply> DebugHost::request(std::string_view command, json::Value params) {
  auto self = shared_from_this();
  json::Value message = params.is_object() ? std::move(params) : json::Value::object();
  OneshotReceiver<EngineReply> reply;
  std::shared_ptr<Outbox> to_start;
  {
    // One critical section from the connection check to the queuing: the
    // request is registered only while a connection is present (a disconnect
    // then answers it), and identifiers reach the engine in the order taken.
    std::lock_guard lock(m_lock);
    if (!m_connection) co_return fail("No engine is connected.");
    auto id = m_next_request_id.fetch_add(1);
    if (!queue_for_engine(request_text(message, command, id), to_start)) co_return fail("No engine is connected.");
    auto timeout_ms = engine_reply_timeout_ms(message, m_reply_margin_ms.load());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto [tx, rx] = oneshot_channel<EngineReply>();
    m_pending.emplace(id, Pending{std::move(tx), deadline, std::string(command), timeout_ms});
    reply = std::move(rx);
    if (deadline < m_expiry_armed && m_rearm_expiry) {
      m_expiry_armed = deadline;
      m_rearm_expiry(deadline);
    }
  }
  // Outside the lock: the writing may start right here, and a reply read on
  // another thread must be able to take its request's entry meanwhile.
  if (to_start) start_writing(to_start);
  auto outcome = co_await reply.recv();
  if (!outcome) co_return fail("Engine disconnected before answering.");
  co_return std::move(*outcome);
}

asio::awaitable<Status> DebugHost::wait_connected(std::uint64_t timeout_ms) {
  auto self = shared_from_this();
  auto out = co_await wait_flag(m_connected, timeout_ms);
  if (out == WaitOutcome::ok) co_return Status{};
  if (out == WaitOutcome::stopped) co_return fail("Debug host stopped while waiting for engine.");
  co_return fail("No engine connected within " + std::to_string(timeout_ms) +
                 "ms.\nCheck that the engine is running, and that its version supports the debug bridge.");
}

asio::awaitable<Status> DebugHost::wait_ready(std::uint64_t timeout_ms) {
  auto self = shared_from_this();
  auto out = co_await wait_flag(m_ready, timeout_ms);
  if (out == WaitOutcome::ok) co_return Status{};
  if (out == WaitOutcome::stopped) co_return fail("Debug host stopped while waiting for engine readiness.");
  co_return fail("The engine did not finish starting up within " + std::to_string(timeout_ms) + "ms.");
}

}  // namespace kivo
