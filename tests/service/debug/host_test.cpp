/*
 * Runs a real DebugHost on a loopback port and drives it from the engine's side, mostly with a
 * fake engine process whose flags choose how it behaves, and with raw sockets where the exact
 * bytes matter. A typical test binds a host, starts a peer on its URL, waits until it is connected
 * or ready, sends requests, compares the outcomes and ends with stop_host. Requests that must be
 * in flight together are spawned on coroutines of their own and leave their outcome in a Slot,
 * which the test polls through wait_until.
 */
#include "service/debug/host.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/util/unique_fd.hpp"
#include "support/co_assert.hpp"
#include "support/engine_project.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
using test::run_async;
using test::start_fake_engine;

// The hosts here are bound with this session id, and the refused targets in the 403 test spell it
// out again, so the two must change together.
const std::string k_sid = "0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77";

// Suspends the coroutine instead of blocking its thread, so other work on the executor goes on.
// Meant for places with no condition to poll, such as showing that something has not happened yet.
asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// Port 0 lets the system pick a free port, so tests do not compete for a fixed one; callers read
// the result from host->port(). A failed bind throws, which ends the test's coroutine before it
// can use a host that is not there.
asio::awaitable<std::shared_ptr<DebugHost>> bind_host(std::optional<DebugEventSender> events = {}) {
  auto host = co_await DebugHost::bind(k_sid, 0, std::move(events));
  if (!host) throw std::runtime_error(host.error().full());
  co_return *host;
}

// An object of one member, never a brace list of members inside a co_await
// (docs/architecture.md, "Temporaries in a co_await").
json::Value member(const char* key, json::Value value) {
  json::Value v = json::Value::object();
  v[key] = std::move(value);
  return v;
}

std::string url_of(const DebugHost& host) { return debug_endpoint_url(host.port(), host.session_id()); }

// A request's or wait's outcome: set on whichever runtime thread it ends on, read by the test on
// another one.
template <class T>
class Slot {
 public:
  // A spawned coroutine calls this once, as its last step. The reader takes the same mutex, so
  // once it sees a value it sees the finished one.
  void set(T reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
  }
  bool has_value() const {
    std::lock_guard lock(m_mutex);
    return m_reply.has_value();
  }
  // Only once has_value() was seen: it is set once and never changes after.
  const T& value() const {
    // The returned reference is used after the lock is released, which rests on set() running once
    // per slot. On an empty slot optional::value() throws.
    std::lock_guard lock(m_mutex);
    return m_reply.value();
  }

 private:
  // Mutable because the const readers have to lock it too.
  mutable std::mutex m_mutex;
  std::optional<T> m_reply;
};
using ReplySlot = Slot<EngineReply>;

// Spawn `request` and keep its outcome in `out`.
void spawn_request(asio::any_io_executor ex, std::shared_ptr<DebugHost> host, std::string type, json::Value params,
                   std::shared_ptr<ReplySlot> out) {
  // The coroutine outlives this call, so what it uses is passed as parameters, which live in its
  // frame. Captures would live in the lambda object, a temporary that is gone when this statement
  // ends.
  asio::co_spawn(
      ex,
      [](std::shared_ptr<DebugHost> h, std::string t, json::Value p,
         std::shared_ptr<ReplySlot> o) -> asio::awaitable<void> {
        auto r = co_await h->request(t, std::move(p));
        o->set(std::move(r));
      }(std::move(host), std::move(type), std::move(params), out),
      asio::detached);
}

// Turns a missed deadline into an exception, so a test stops at the step that never came true
// instead of failing later on an empty slot or a missing engine.
asio::awaitable<void> wait_until(std::function<bool()> done,
                                 std::chrono::milliseconds deadline = test::k_wait_deadline) {
  // Built in a statement of its own, so that no temporary of this call has to live across the
  // suspension.
  auto waiting = test::co_wait_for(std::move(done), deadline);
  const bool held = co_await std::move(waiting);
  if (!held) throw std::runtime_error("condition not reached in time");
}

// The order matters: without the shutdown first, the join would wait for a serve task that nobody
// told to end. The join in turn is what lets a test check right afterwards that the port is free.
asio::awaitable<void> stop_host(std::shared_ptr<DebugHost> host) {
  host->shutdown();
  co_await host->join_serve_task();
}

TEST(DebugHost, BindsAnEphemeralPortAndRefusesABusyOne) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    EXPECT_NE(host->port(), 0);
    // Asks for the very port the first host holds. The failure has to come back as a value with a
    // text, and the first listener must be unaffected by it.
    auto second = co_await DebugHost::bind(k_sid, host->port(), std::nullopt);
    CO_ASSERT_TRUE(!(second.has_value()));
    EXPECT_FALSE(second.error().full().empty());
    EXPECT_TRUE(test::listens_here(host->port()));
    co_await stop_host(host);
    // The port is free again once the serve task has ended.
    EXPECT_FALSE(test::listens_here(host->port()));
  }());
}

TEST(DebugHost, RefusesOtherEndpointsWith403AndKeepsListening) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    std::string base = "ws://127.0.0.1:" + std::to_string(host->port());
    // Each target is wrong in one part only: the path, the value of the session id, its presence,
    // the value of the role, its presence. A refusal therefore shows that this one part is
    // checked.
    const char* targets[] = {
        "/other/ws?sessionId=" "0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77" "&role=engine",
        "/debug/ws?sessionId=wrong&role=engine",
        "/debug/ws?role=engine",
        "/debug/ws?sessionId=0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77&role=browser",
        "/debug/ws?sessionId=0b7e6c1a-2f4d-4c1e-9a51-3d2b8f0e6a77",
    };
    for (const char* target : targets) {
      auto engine = start_fake_engine(base + target);
      auto status = co_await engine.wait();
      CO_ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->code, 3) << target;  // the fake's "handshake refused"
    }
    // Refused peers do not count as connected, and the same listener must still take a proper
    // engine after five refusals.
    EXPECT_FALSE(host->is_connected());
    auto engine = start_fake_engine(url_of(*host));
    auto ok = co_await host->wait_connected(10000);
    EXPECT_TRUE(ok.has_value());
    co_await stop_host(host);
  }());
}

// Send `request` on a raw connection and read everything until the host closes it.
asio::awaitable<std::string> raw_exchange(std::uint16_t port, std::string request) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_awaitable);
  co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
  std::string got;
  char buf[1024];
  for (;;) {
    // as_tuple returns the error instead of throwing, since the close is the expected end here.
    // The bytes are appended before `ec` is looked at, so a final read that brings both loses
    // nothing. If the host kept the socket open, this loop would go on waiting.
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    got.append(buf, n);
    if (ec) break;
  }
  co_return got;
}

// Separates two kinds of refusal: a request that is no valid WebSocket handshake is closed without
// a byte, while a valid handshake for the wrong target is answered with a 403.
TEST(DebugHost, ClosesBrokenHandshakesWithoutAnAnswer) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    const std::string target = "/debug/ws?sessionId=" + k_sid + "&role=engine";
    // Leaves out the version header, so that a case can add 13, the version the protocol defines,
    // or a wrong one.
    const std::string upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
      std::string request;
      std::string answer_starts;  // empty: closed without a byte
    };
    const Case cases[] = {
        {"GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", ""},  // no upgrade at all
        {"GET " + target + " HTTP/1.1\r\nHost: x\r\n" + upgrade + "Sec-WebSocket-Version: 12\r\n\r\n", ""},
        {"POST " + target + " HTTP/1.1\r\nHost: x\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n", ""},
        {"GET " + target + " HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n", ""},  // no Host
        {"not http at all\r\n\r\n", ""},
        {"GET /elsewhere HTTP/1.1\r\nHost: x\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 403 Forbidden\r\n"},
    };
    for (const auto& c : cases) {
      auto got = co_await raw_exchange(host->port(), c.request);
      // For an empty expectation this compares substr(0, 0) with "" and cannot fail, which is why
      // those cases need the full comparison below.
      EXPECT_EQ(got.substr(0, c.answer_starts.size()), c.answer_starts) << c.request;
      if (c.answer_starts.empty()) {
        EXPECT_EQ(got, "") << c.request;
      }
    }
    EXPECT_FALSE(host->is_connected());
    auto engine = start_fake_engine(url_of(*host));
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    co_await stop_host(host);
  }());
}

TEST(DebugHost, SendsRequestsWithCountedIdsAndMembersInOrder) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    // With no engine connected the request fails by itself instead of waiting for one to arrive.
    auto none = co_await host->request("engine:state");
    CO_ASSERT_TRUE(!(none.has_value()));
    EXPECT_EQ(none.error().full(), "No engine is connected.");

    auto engine = start_fake_engine(url_of(*host));
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    struct Case {
      json::Value params;
      std::string sent;
    };
    // The host adds type, requestId and sessionId behind the caller's members, but a `type` the
    // caller already has keeps its place and only gets the new value: a, type, b stays in that
    // order in the last case. Params that are no object, here null and an array, contribute no
    // members.
    std::vector<Case> cases = {
        // The failed request above took no identifier.
        {json::Value::parse(R"({"code":"1+1","timeoutMs":5000})"),
         R"({"code":"1+1","timeoutMs":5000,"type":"engine:eval","requestId":1,"sessionId":")" + k_sid + "\"}"},
        {json::Value(), R"({"type":"engine:eval","requestId":2,"sessionId":")" + k_sid + "\"}"},
        {json::Value::parse("[1,2]"), R"({"type":"engine:eval","requestId":3,"sessionId":")" + k_sid + "\"}"},
        {json::Value::parse(R"({"a":1,"type":"mine","b":2.5})"),
         R"({"a":1,"type":"engine:eval","b":2.5,"requestId":4,"sessionId":")" + k_sid + "\"}"},
    };
    for (auto& c : cases) {
      auto reply = co_await host->request("engine:eval", c.params);
      CO_ASSERT_TRUE(reply.has_value());
      // The fake returns the request it received as `value`, so the compact text shows the member
      // order and the number format that went over the wire.
      EXPECT_EQ(json::to_compact((*reply)["value"]), c.sent);
    }
    co_await stop_host(host);
  }());
}

TEST(DebugHost, MatchesOutOfOrderRepliesToTheirRequests) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto host = co_await bind_host();
    // The fake keeps its replies back until three requests have come, which is what allows three
    // to be pending at once.
    auto engine = start_fake_engine(url_of(*host), {"--fake-hold=3"});
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    std::vector<std::shared_ptr<ReplySlot>> outs;
    for (int i = 0; i < 3; ++i) {
      outs.push_back(std::make_shared<ReplySlot>());
      spawn_request(ex, host, "engine:eval", member("n", i), outs.back());
      // Spawned coroutines may start in any order on a runtime of several threads. Waiting until
      // each is registered before the next is made keeps the request order equal to `i`.
      co_await wait_until([&] { return host->pending_requests() == static_cast<std::size_t>(i + 1); });
    }
    co_await wait_until([&] { return outs[0]->has_value() && outs[1]->has_value() && outs[2]->has_value(); });
    for (int i = 0; i < 3; ++i) {
      CO_ASSERT_TRUE(outs[i]->value().has_value());
      const auto& reply = outs[i]->value().value();
      // The reply to the request that carried `n`: the fake echoes the request it answers.
      EXPECT_EQ(reply["value"]["n"], i);
      // The reply's own id must equal the one inside the echoed request, which ties the match to
      // the id and not to the order of arrival.
      EXPECT_EQ(reply["requestId"], reply["value"]["requestId"]);
    }
    co_await stop_host(host);
  }());
}

TEST(DebugHost, TurnsErrorRepliesIntoMessageAndStack) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    // These cases pin down what an error reply is: its type ends in ":error", so a bare ":error"
    // counts and "error" does not. A message that is missing or no string becomes "Unknown error".
    // A stack that is present follows on a new line even when it is empty, which is why
    // engine:find expects a trailing newline and engine:state does not.
    std::string replies = R"({
      "engine:eval": {"type":"engine:eval:error","message":"boom","stack":"at x"},
      "engine:state": {"type":"engine:state:error","message":"boom"},
      "engine:find": {"type":"engine:find:error","message":"boom","stack":""},
      "engine:key": {"type":"engine:key:error","stack":"s"},
      "engine:mouse": {"type":":error","message":7},
      "engine:touch": {"type":"error","message":"not an error reply"}})";
    auto engine = start_fake_engine(url_of(*host), {"--fake-replies=" + replies});
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    struct Case {
      const char* type;
      const char* error;  // nullptr: a plain reply
    };
    const Case cases[] = {{"engine:eval", "boom\nat x"}, {"engine:state", "boom"},       {"engine:find", "boom\n"},
                          {"engine:key", "Unknown error\ns"}, {"engine:mouse", "Unknown error"}, {"engine:touch", nullptr}};
    for (const auto& c : cases) {
      auto reply = co_await host->request(c.type);
      if (c.error) {
        CO_ASSERT_TRUE(!(reply.has_value()));
        EXPECT_EQ(reply.error().full(), c.error);
      } else {
        CO_ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)["message"], "not an error reply");
      }
    }
    co_await stop_host(host);
  }());
}

TEST(DebugHost, DisconnectFailsEveryPendingRequestAndServesTheNextEngine) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto host = co_await bind_host();
    // This fake drops the connection at the third request without answering any, so the three
    // spawned below are all pending or on their way when it goes.
    auto first = start_fake_engine(url_of(*host), {"--fake-drop-after=3"});
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    std::vector<std::shared_ptr<ReplySlot>> outs;
    for (int i = 0; i < 3; ++i) {
      outs.push_back(std::make_shared<ReplySlot>());
      spawn_request(ex, host, "engine:state", json::Value(), outs.back());
    }
    co_await wait_until([&] { return outs[0]->has_value() && outs[1]->has_value() && outs[2]->has_value(); });
    for (auto& o : outs) {
      CO_ASSERT_TRUE(!(o->value().has_value()));
      EXPECT_EQ(o->value().error().full(), "Engine disconnected before answering.");
    }
    // has_connection() follows the live socket, while is_connected() and is_ready() stay true once
    // an engine has announced itself.
    co_await wait_until([&] { return !host->has_connection(); });
    EXPECT_TRUE(host->is_connected());
    EXPECT_TRUE(host->is_ready());
    (void)co_await first.wait();

    auto second = start_fake_engine(url_of(*host));
    // wait_ready() would return at once here, because the first engine's readiness still stands;
    // only has_connection() tells that the second one has arrived.
    co_await wait_until([&] { return host->has_connection(); });
    auto reply = co_await host->request("engine:state");
    EXPECT_TRUE(reply.has_value());
    co_await stop_host(host);
  }());
}

// Requests racing a disconnect all end: none registers after the table was
// emptied and then waits for a reply nobody will send.
TEST(DebugHost, RequestsRacingADisconnectAllEnd) {
  run_async(
      []() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto host = co_await bind_host();
        for (int round = 0; round < 5; ++round) {
          auto engine = start_fake_engine(url_of(*host), {"--fake-drop-after=1"});
          co_await wait_until([&] { return host->has_connection(); });
          std::vector<std::shared_ptr<ReplySlot>> outs;
          // Forty requests meet a fake that leaves at the first one. Some may be registered when
          // it goes and others made afterwards, so either of two error texts is right, but a reply
          // never is.
          for (int i = 0; i < 40; ++i) {
            outs.push_back(std::make_shared<ReplySlot>());
            spawn_request(ex, host, "engine:state", json::Value(), outs.back());
          }
          // A request stranded by the race shows up as this wait running out.
          co_await wait_until([&] {
            for (auto& o : outs)
              if (!o->has_value()) return false;
            return true;
          });
          for (auto& o : outs) {
            CO_ASSERT_TRUE(!(o->value().has_value()));
            auto text = o->value().error().full();
            EXPECT_TRUE(text == "Engine disconnected before answering." || text == "No engine is connected.") << text;
          }
          (void)co_await engine.wait();
          // Without this the next round's has_connection() could still be true for the engine that
          // just left, and its requests would not race anything.
          co_await wait_until([&] { return !host->has_connection(); });
        }
        co_await stop_host(host);
      }(),
      std::chrono::seconds(60));
}

// The first half sends decoys ahead of the real reply and expects the real one. The second sends a
// log message with the right id and expects that to win, since a reply is recognised by its id and
// not by its type.
TEST(DebugHost, OnlyAnIntegerRequestIdOfAnotherMessageCompletesARequest) {
  run_async([]() -> asio::awaitable<void> {
    auto channel = queue_channel<DebugEvent>();
    auto host = co_await bind_host(channel.first);
    // Before the real reply: announcements carrying the id (consumed, complete
    // nothing) and ids that are no integer.
    std::string before = R"([{"type":"engine:ready","requestId":"$requestId"},
                             {"type":"engine:hello","requestId":"$requestId"},
                             {"type":"x","requestId":"1"},{"type":"x","requestId":-1},{"type":"x","requestId":1.0}])";
    auto engine = start_fake_engine(url_of(*host), {"--fake-before-reply=" + before});
    CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
    auto reply = co_await host->request("engine:state");
    CO_ASSERT_TRUE(reply.has_value());
    // `scene` is in none of the five decoys, so finding it shows that the request waited for the
    // real reply.
    EXPECT_EQ((*reply)["scene"], "title");
    co_await stop_host(host);
  }());
  run_async([]() -> asio::awaitable<void> {
    auto channel = queue_channel<DebugEvent>();
    auto host = co_await bind_host(channel.first);
    // A log message with the id completes the request, and a second answer is ignored.
    std::string before = R"([{"type":"engine:log","requestId":"$requestId",
        "entry":{"seq":1,"level":"info","target":"t","message":"m","timestampMs":0}}])";
    auto engine = start_fake_engine(url_of(*host), {"--fake-before-reply=" + before});
    CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
    auto reply = co_await host->request("engine:state");
    CO_ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["type"], "engine:log");
    auto next = co_await host->request("engine:state");
    CO_ASSERT_TRUE(next.has_value());
    EXPECT_EQ((*next)["type"], "engine:log");
    // The first request's real answer arrives after its log message has already completed it. Had
    // that late answer been given to the second request, the id would be 1.
    EXPECT_EQ((*next)["requestId"], 2);
    co_await stop_host(host);
    // Completing a request does not use up the log message: both are reported as events as well. A
    // non-blocking drain is enough, because the host was joined before and sends no more.
    std::size_t logs = 0;
    while (auto e = channel.second.try_recv()) logs += std::holds_alternative<debug_event::EngineLog>(*e);
    EXPECT_EQ(logs, 2u);
  }());
}

TEST(DebugHost, WarnsOnMalformedTextAndKeepsTheConnection) {
  // Capturing starts before the host exists and ends after the run has joined it, so the text
  // holds whatever the host wrote.
  testing::internal::CaptureStderr();
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    auto engine = start_fake_engine(url_of(*host), {"--fake-malformed=hello", "--fake-platform=linux-test"});
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    auto reply = co_await host->request("engine:state");
    EXPECT_TRUE(reply.has_value());
    co_await stop_host(host);
  }());
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("info: Engine connected: linux-test 1.0.0 (entry )\n"), std::string::npos) << err;
  EXPECT_NE(err.find("warn: Ignoring malformed message: hello\n"), std::string::npos) << err;
}

TEST(DebugHost, AMalformedMessageIsShownWithItsControlCharactersVisible) {
  testing::internal::CaptureStderr();
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    // A title set, a colour, and a C1 control: none may reach the terminal as such.
    auto engine = start_fake_engine(url_of(*host), {"--fake-malformed=\x1b]0;owned\x07\x1b[31mred\xc2\x9b中"});
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    EXPECT_TRUE((co_await host->request("engine:state")).has_value());
    co_await stop_host(host);
  }());
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warn: Ignoring malformed message: \\x1b]0;owned\\x07\\x1b[31mred\\u009b中\n"), std::string::npos)
      << err;
  // Looks at the whole output, so a raw ESC in some other line would fail the test too.
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST(DebugHost, DisconnectsAnEngineThatSendsAnOversizedMessage) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    // One byte above the host's limit, the smallest size it has to refuse.
    auto engine = start_fake_engine(url_of(*host), {"--fake-oversize=" + std::to_string(k_engine_message_limit + 1)});
    EXPECT_TRUE((co_await host->wait_connected(10000)).has_value());
    // Sending and refusing 16 MiB takes the thread-sanitized build tens of seconds on a busy machine.
    co_await wait_until([&] { return !host->has_connection(); }, std::chrono::seconds(100));
    // Returns only when the fake has exited, so the engine's side must have noticed the disconnect
    // too.
    auto status = co_await engine.wait();
    EXPECT_TRUE(status.has_value());
    co_await stop_host(host);
  }());
}

TEST(DebugHost, FramesOverSixteenMebibytesDisconnectWhileLargerMessagesInSmallerFramesArrive) {
  struct Case {
    const char* frames;  // the reply's frame sizes
    bool arrives;
  };
  // The limit applies to a single frame and not to the whole message: two frames of 10485760 bytes
  // add up to more than 16777216, yet they arrive because neither is over the limit by itself.
  const Case cases[] = {
      {"16777216", true},            // one frame at the limit
      {"16777217", false},           // one byte over it
      {"10485760,10485760", true},   // 20 MiB in two frames
  };
  for (const auto& c : cases) {
    // Capturing by reference works because run_async returns only when the coroutine has ended,
    // within the statement that keeps the lambda alive. Work spawned with spawn_request has no
    // such guarantee.
    run_async([&]() -> asio::awaitable<void> {
      auto host = co_await bind_host();
      auto engine = start_fake_engine(url_of(*host), {std::string("--fake-reply-frames=") + c.frames});
      CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
      auto reply = co_await host->request("engine:state");
      if (c.arrives) {
        // The text after the macro is evaluated only when the expectation fails, so error() is not
        // called on a good reply.
        EXPECT_TRUE(reply.has_value()) << c.frames << ": " << reply.error().full();
        EXPECT_TRUE(host->has_connection()) << c.frames;
      } else {
        CO_ASSERT_TRUE(!reply.has_value());
        EXPECT_EQ(reply.error().full(), "Engine disconnected before answering.") << c.frames;
      }
      co_await stop_host(host);
    }());
  }
}

// Arrays nested `depth` levels deep.
std::string nested_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DebugHost, ReadsMessagesNestedUpTo128LevelsAndRefusesDeeperOnes) {
  struct Case {
    std::size_t depth;  // of the whole reply, its object included
    bool read;
  };
  for (auto c : {Case{127, true}, Case{128, true}, Case{129, false}}) {
    testing::internal::CaptureStderr();
    run_async([&]() -> asio::awaitable<void> {
      auto host = co_await bind_host();
      // The object around the value is a level of its own, so the arrays go one less deep: a depth
      // of 128 means 127 arrays.
      std::string reply =
          R"({"type":"engine:eval","requestId":$requestId,"value":)" + nested_array(c.depth - 1) + "}";
      auto engine = start_fake_engine(url_of(*host), {"--fake-raw-reply=" + reply});
      CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
      auto got = co_await host->request("engine:eval", member("code", "1"));
      EXPECT_EQ(got.has_value(), c.read) << c.depth;
      if (got) {
        EXPECT_EQ(json::to_compact((*got)["value"]), nested_array(c.depth - 1));
      } else {
        // rfind with position 0 tests for a prefix and leaves the position in the reply open.
        EXPECT_EQ(got.error().full().rfind("The engine's reply could not be read: recursion limit exceeded", 0), 0u)
            << got.error().full();
      }
      co_await stop_host(host);
    }());
    auto err = testing::internal::GetCapturedStderr();
    // One comparison for both directions: the warning must appear when the reply was refused and
    // must be absent when it was read.
    EXPECT_EQ(err.find("warn: Ignoring malformed message: ") != std::string::npos, !c.read) << c.depth;
  }
}

TEST(DebugHost, AReplyTheReaderRefusesEndsItsRequest) {
  struct Case {
    std::string fake;      // how the fake engine answers
    std::string expected;  // the request's error
    // The reply margin: a short one only where the time-out is what ends the
    // request; elsewhere one that no slow reading of the reply can run into.
    std::uint64_t margin_ms = 60000;
  };
  const std::string unreadable = "The engine's reply could not be read: ";
  // Columns count from 1, with `$requestId` replaced by 1, the first id of a fresh host. In the
  // first case the text up to the value's opening quote takes 45 characters and the escape six
  // more, so the closing quote at 52 is where a second surrogate is missed. In the nested cases
  // nine characters precede the arrays, and the 128th bracket, level 129 with the object, stands
  // at column 137 whatever the full depth.
  const Case cases[] = {
      // A cut emoji as a browser writes it: a lone surrogate.
      {R"(--fake-raw-reply={"type":"engine:eval","requestId":$requestId,"value":"\ud800"})",
       unreadable + "lone leading surrogate in hex escape at line 1 column 52"},
      {R"(--fake-raw-reply={"requestId":$requestId,"value":1e400})", unreadable + "number out of range at line 1 column 28"},
      // The id after the member the reader refuses is still found.
      {R"(--fake-raw-reply={"value":["\udc00"],"requestId":$requestId})",
       unreadable + "lone leading surrogate in hex escape at line 1 column 17"},
      // The id after a member nested too deep to be read, however deep.
      {"--fake-raw-reply={\"value\":" + nested_array(128) + ",\"requestId\":$requestId}",
       unreadable + "recursion limit exceeded at line 1 column 137"},
      {"--fake-raw-reply={\"value\":" + nested_array(50000) + ",\"requestId\":$requestId}",
       unreadable + "recursion limit exceeded at line 1 column 137"},
      // More values than one message may hold.
      {"--fake-reply-zeros=" + std::to_string(k_engine_message_value_limit), unreadable + "too many values"},
      // No id to be read: the request ends with its time-out.
      {R"(--fake-raw-reply=[$requestId,"\ud800"])", "The engine did not answer engine:eval within 300ms.", 300},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    run_async([&]() -> asio::awaitable<void> {
      auto host = co_await bind_host();
      // The request below carries no timeoutMs, so this margin is its whole time-out. That is
      // where the 300ms in the last case comes from.
      host->set_reply_timeout_margin(c.margin_ms);
      auto engine = start_fake_engine(url_of(*host), {c.fake});
      CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
      auto reply = co_await host->request("engine:eval", member("code", "1"));
      CO_ASSERT_TRUE(!reply.has_value());
      // Compared as a prefix, so a case may leave the end of the text open.
      EXPECT_EQ(reply.error().full().substr(0, c.expected.size()), c.expected) << c.fake;
      // However the request ended, by the reader's error or by its time-out, its entry must be
      // gone from the pending table.
      EXPECT_EQ(host->pending_requests(), 0u) << c.fake;
      EXPECT_TRUE(host->has_connection()) << c.fake;  // the engine stays connected
      co_await stop_host(host);
    }());
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("warn: Ignoring malformed message: "), std::string::npos) << c.fake;
  }
}

TEST(DebugHost, ARequestEndsWithItsTimeOutBeyondTheEnginesOwn) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    host->set_reply_timeout_margin(200);
    auto engine = start_fake_engine(url_of(*host), {"--fake-hold=1000"});  // answers nothing
    CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
    json::Value params = member("code", "1");
    // The host waits for the engine's own time-out plus the margin: 100 + 200 gives the 300ms in
    // the message. The second request names no time-out and gets the 200ms margin alone.
    params["timeoutMs"] = 100;
    auto reply = co_await host->request("engine:eval", std::move(params));
    CO_ASSERT_TRUE(!reply.has_value());
    EXPECT_EQ(reply.error().full(), "The engine did not answer engine:eval within 300ms.");
    auto second = co_await host->request("engine:state");
    CO_ASSERT_TRUE(!second.has_value());
    EXPECT_EQ(second.error().full(), "The engine did not answer engine:state within 200ms.");
    EXPECT_EQ(host->pending_requests(), 0u);
    co_await stop_host(host);
  }());
}

// Whether the host has closed `socket` within `ms`: the host sends a silent
// connection nothing, so the socket turns readable only at its end.
bool closed_within(asio::ip::tcp::socket& socket, int ms) {
  // poll() reads nothing, so the same socket can be asked again later, and 0 asks about this very
  // moment. Hang-ups and errors are reported without being requested, so a reset counts as closed
  // too. The call blocks its thread for up to `ms`; the host has to make progress on another one
  // meanwhile.
  pollfd p{socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

TEST(DebugHost, ASilentConnectionNeitherHoldsUpTheEngineNorStaysOpen) {
  const std::string halves[] = {
      "",                                                             // connects and says nothing
      "GET /debug/ws?sessionId=" + k_sid + "&role=engine HTTP/1.1\r\nHost: x\r\n",  // stops in the head
  };
  for (const auto& sent : halves) {
    run_async([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto host = co_await bind_host();
      asio::ip::tcp::socket idle(ex);
      // Connects ahead of the engine, so a host that finished one handshake before starting the
      // next would be stuck on this socket.
      co_await idle.async_connect({asio::ip::make_address_v4("127.0.0.1"), host->port()}, asio::use_awaitable);
      if (!sent.empty()) co_await asio::async_write(idle, asio::buffer(sent), asio::use_awaitable);
      co_await sleep_ms(100);  // the host has accepted it by now
      auto engine = start_fake_engine(url_of(*host));
      CO_ASSERT_TRUE((co_await host->wait_ready(30000)).has_value());
      // The engine was served while the silent socket was still open...
      EXPECT_FALSE(closed_within(idle, 0)) << sent;
      // ...which the host closes once its handshake time is up.
      EXPECT_TRUE(closed_within(idle, 20000)) << sent;
      auto reply = co_await host->request("engine:state");
      EXPECT_TRUE(reply.has_value()) << sent;
      co_await stop_host(host);
    }());
  }
}

TEST(DebugHost, ServesASecondEngineOnlyAfterTheFirstLeaves) {
  test::TempDir dir;
  run_async([&]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    // Leaves at its first request, so the test decides when that happens: at the engine:state
    // request below.
    auto first = start_fake_engine(url_of(*host), {"--fake-drop-after=1", "--fake-platform=first"});
    co_await wait_until([&] { return host->has_connection(); });
    // The second engine creates this file once it is connected, which shows its state without
    // asking the host.
    auto marker = dir.path() / "second";
    auto second = start_fake_engine(url_of(*host), {"--fake-connected-file=" + marker.string(),
                                                    "--fake-replies={\"engine:eval\":{\"who\":\"second\"}}"});
    // Without some time passing, the file could be missing merely because the second process had
    // not started yet.
    co_await sleep_ms(300);
    EXPECT_FALSE(std::filesystem::exists(marker));  // still in the backlog
    auto dropped = co_await host->request("engine:state");
    EXPECT_FALSE(dropped.has_value());
    // Both conditions are needed: has_connection() alone could still be true for the first engine,
    // and the file alone does not say that the host has taken the connection over.
    co_await wait_until([&] { return std::filesystem::exists(marker) && host->has_connection(); });
    auto reply = co_await host->request("engine:eval");
    CO_ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["who"], "second");
    co_await stop_host(host);
  }());
}

TEST(DebugHost, ShutdownFailsPendingRequestsEndsWaitsAndFreesThePort) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto host = co_await bind_host();
    // Holding for two requests leaves the single one below unanswered. The plain hello connects
    // the engine without making it ready, so wait_ready has something to wait for.
    auto engine = start_fake_engine(url_of(*host), {"--fake-hold=2", "--fake-hello=plain"});
    EXPECT_TRUE((co_await host->wait_connected(10000)).has_value());
    auto pending = std::make_shared<ReplySlot>();
    spawn_request(ex, host, "engine:state", json::Value(), pending);
    co_await wait_until([&] { return host->pending_requests() == 1; });
    auto ready = std::make_shared<Slot<Status>>();
    asio::co_spawn(
        ex,
        [](std::shared_ptr<DebugHost> h, std::shared_ptr<Slot<Status>> o) -> asio::awaitable<void> {
          o->set(co_await h->wait_ready(60000));
        }(host, ready),
        asio::detached);
    // Nothing here tells when the spawned wait_ready has begun to wait, so it gets a moment before
    // the host goes down.
    co_await sleep_ms(50);
    co_await stop_host(host);
    co_await wait_until([&] { return pending->has_value() && ready->has_value(); });
    EXPECT_EQ(pending->value().error().full(), "Engine disconnected before answering.");
    EXPECT_EQ(ready->value().error().full(), "Debug host stopped while waiting for engine readiness.");
    auto connected = co_await host->wait_connected(0);
    EXPECT_TRUE(connected.has_value());  // said hello once: stays true
    EXPECT_FALSE(test::listens_here(host->port()));
  }());
}

TEST(DebugHost, WaitsTimeOutWithTheirTexts) {
  run_async([]() -> asio::awaitable<void> {
    auto host = co_await bind_host();
    // A time-out of 0 reports the present state and fails at once when no engine has said hello.
    auto c = co_await host->wait_connected(0);
    CO_ASSERT_TRUE(!(c.has_value()));
    EXPECT_EQ(c.error().full(),
              "No engine connected within 0ms.\nCheck that the engine is running, and that its version supports the "
              "debug bridge.");
    auto r = co_await host->wait_ready(30);
    CO_ASSERT_TRUE(!(r.has_value()));
    EXPECT_EQ(r.error().full(), "The engine did not finish starting up within 30ms.");
    co_await stop_host(host);
    // On a stopped host the wait does not use up its 60 seconds, and its text tells the stop from
    // a time-out.
    auto stopped = co_await host->wait_connected(60000);
    EXPECT_EQ(stopped.error().full(), "Debug host stopped while waiting for engine.");
  }());
}

TEST(DebugHost, ReportsHelloReadyAndLogsAndBroadcastsTheRest) {
  run_async([]() -> asio::awaitable<void> {
    auto channel = queue_channel<DebugEvent>();
    auto& received = channel.second;
    auto host = co_await bind_host(channel.first);
    // Subscribed before the engine starts, so no message can go by unseen.
    auto messages = host->subscribe_engine_messages();
    // The second entry has a `seq` that is no number. It is still broadcast as a raw message but
    // gives no event, which is why the checks below expect two log messages and one EngineLog.
    std::string push = R"([{"seq":5,"level":"info","target":"t","message":"m","timestampMs":1},{"seq":"bad"}])";
    auto engine = start_fake_engine(url_of(*host), {"--fake-hello=later", "--fake-push-logs=" + push});
    EXPECT_TRUE((co_await host->wait_connected(10000)).has_value());
    EXPECT_TRUE((co_await host->wait_ready(10000)).has_value());
    auto reply = co_await host->request("engine:logs", member("subscribe", true));
    CO_ASSERT_TRUE(reply.has_value());
    // The reply, then the two pushed log messages, in arrival order.
    std::vector<std::string> types;
    for (int i = 0; i < 3; ++i) {
      auto item = co_await messages.recv();
      CO_ASSERT_TRUE((item.kind) == (BroadcastItem<json::Value>::Kind::value));
      types.push_back((*item.value)["type"].get<std::string>());
    }
    // The engine's hello and readiness came before the reply, yet the reply is the first item:
    // those announcements are reported as events and not broadcast.
    EXPECT_EQ(types, (std::vector<std::string>{"engine:logs", "engine:log", "engine:log"}));
    co_await stop_host(host);
    // Stopping the host closes the subscription, so a reader that loops on recv() comes to an end.
    EXPECT_EQ((co_await messages.recv()).kind, BroadcastItem<json::Value>::Kind::closed);
    std::vector<std::size_t> kinds;
    while (auto e = received.try_recv()) kinds.push_back(e->index());
    // EngineConnected, EngineReady, then one EngineLog (the unreadable entry is dropped).
    EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 2, 4}));
  }());
}

TEST(DebugHost, OutOfDescriptorsTheListenerRestsAndThenServesTheNextEngine) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto host = co_await bind_host();
    // The connection's own descriptor is taken before there are none left.
    asio::ip::tcp::socket early(ex);
    early.open(asio::ip::tcp::v4());
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    // A lower soft limit keeps the filling loop short on systems that allow very many descriptors;
    // min() makes sure it is never raised. The hard limit stays as it is, so the old value can be
    // put back.
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<UniqueFd> filler;
    // Opens descriptors until the process has none left, so the host's next accept has nothing to
    // put a connection in.
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      filler.emplace_back(fd);
    }
    // Needs no new descriptor on this side. The system completes the connection from the listen
    // queue, so this succeeds even though the host cannot accept it yet.
    co_await early.async_connect({asio::ip::make_address_v4("127.0.0.1"), host->port()}, asio::use_awaitable);
    // The descriptors are given back only after the host has met the shortage. Freed any sooner,
    // the accept might simply succeed and the test would show nothing.
    co_await wait_until([&] { return host->accept_rests() > 0; });
    filler.clear();
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(test::listens_here(host->port()));
    auto engine = start_fake_engine(url_of(*host));
    CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
    auto reply = co_await host->request("engine:state");
    EXPECT_TRUE(reply.has_value());
    co_await stop_host(host);
  }());
}

// An engine that speaks its side of the WebSocket protocol by hand, so that it
// can send what no WebSocket library would, and keeps its socket open until
// the test ends.
struct RawEngine {
  asio::ip::tcp::socket socket;

  static asio::awaitable<RawEngine> connect(std::uint16_t port) {
    RawEngine peer{asio::ip::tcp::socket(co_await asio::this_coro::executor)};
    co_await peer.socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_awaitable);
    std::string upgrade = "GET /debug/ws?sessionId=" + k_sid +
                          "&role=engine HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    co_await asio::async_write(peer.socket, asio::buffer(upgrade), asio::use_awaitable);
    std::string answer;
    char c;
    // Reads one byte at a time to stop exactly at the blank line. A larger read could take in the
    // start of a frame sent right behind the answer, and that frame would then be missing from
    // what the test reads.
    while (!answer.ends_with("\r\n\r\n")) {
      co_await asio::async_read(peer.socket, asio::buffer(&c, 1), asio::use_awaitable);
      answer += c;
    }
    if (!answer.starts_with("HTTP/1.1 101")) throw std::runtime_error("upgrade refused: " + answer);
    co_return peer;
  }

  asio::awaitable<void> send(const std::string& bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
  }
};

// One frame as an engine sends it: `first` holds FIN, RSV and the opcode; the
// payload is masked unless `masked` is false.
std::string ws_frame(unsigned char first, std::string_view payload, bool masked = true) {
  std::string out(1, static_cast<char>(first));
  unsigned char mask_bit = masked ? 0x80 : 0;
  // Lengths below 126 fit into the second byte. The value 126 there announces two more bytes, high
  // byte first, so 300 is written as 126, 0x01, 0x2c. The eight-byte form is not produced, so a
  // payload must stay below 65536 bytes.
  if (payload.size() < 126) {
    out += static_cast<char>(mask_bit | payload.size());
  } else {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  }
  // Any key will do, since the receiver takes it from the frame and applies the same XOR again; a
  // fixed one gives the same bytes on each run.
  const char key[4] = {0x1f, 0x2e, 0x3d, 0x4c};
  if (masked) out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

TEST(DebugHost, ABadFrameOrACloseEndsTheConnectionAtOnceAndTheNextEngineIsServed) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // In the first byte 0x80 is FIN, 0x40 is RSV1 and the low four bits are the opcode, 1 for text
  // and 8 for Close: 0xC1 is a final text frame with RSV1 set. A Close payload starts with its
  // code, high byte first, and 999 lies below the range the protocol allows. In the length case
  // 0xff is the mask bit plus 127, which announces eight length bytes, and the explicit 14 keeps
  // the zero bytes that would otherwise end the literal.
  const Case cases[] = {
      {"RSV1 set", ws_frame(0xC1, "{}")},
      {"unmasked", ws_frame(0x81, "{}", false)},
      {"bad close code", ws_frame(0x88, std::string("\x03\xe7", 2))},  // 999
      {"text inside a fragmented message", ws_frame(0x01, "[1,") + ws_frame(0x81, "2]")},
      {"length of 2^63", std::string("\x81\xff\x80\0\0\0\0\0\0\0\x1f\x2e\x3d\x4c", 14)},
      {"Close", ws_frame(0x88, std::string("\x03\xe8", 2))},  // 1000, from a peer that stays connected
  };
  for (const auto& c : cases) {
    run_async([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto host = co_await bind_host();
      // The peer never answers a Close, so the host would wait for it as long as this allows. A
      // short time keeps the cases quick.
      host->set_close_timeout(std::chrono::milliseconds(100));
      auto peer = co_await RawEngine::connect(host->port());
      // This hello already says that the engine is ready, so one message is enough for wait_ready.
      co_await peer.send(ws_frame(0x81, R"({"type":"engine:hello","ready":true})"));
      CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
      auto pending = std::make_shared<ReplySlot>();
      spawn_request(ex, host, "engine:state", json::Value(), pending);
      // The request is registered before the bad bytes go out, so it is one the disconnect has to
      // fail and not one refused for want of an engine.
      co_await wait_until([&] { return host->pending_requests() == 1; });
      co_await peer.send(c.bytes);
      // The peer neither answers the host's Close nor closes its socket.
      co_await wait_until([&] { return pending->has_value(); });
      CO_ASSERT_TRUE(!pending->value().has_value());
      EXPECT_EQ(pending->value().error().full(), "Engine disconnected before answering.") << c.what;
      auto engine = start_fake_engine(url_of(*host));
      // The raw peer's hello still counts as readiness, so the live connection is what to wait
      // for. The raw peer has not closed its socket, which must not keep the next engine out.
      co_await wait_until([&] { return host->has_connection(); });
      auto reply = co_await host->request("engine:state");
      EXPECT_TRUE(reply.has_value()) << c.what;
      co_await stop_host(host);
    }());
  }
}

// The frames a server sends, read back from `bytes`: FIN and opcode, payload.
// Throws on bytes that are not whole unmasked frames one after another.
std::vector<std::pair<unsigned, std::string>> server_frames(const std::string& bytes) {
  std::vector<std::pair<unsigned, std::string>> frames;
  std::size_t at = 0;
  // at() throws past the end, so a header cut short is reported like other damage instead of being
  // read from beyond the string.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
  while (at < bytes.size()) {
    const unsigned first = byte(at);
    if (byte(at + 1) & 0x80) throw std::runtime_error("a masked frame from the host");
    std::uint64_t length = byte(at + 1) & 0x7f;
    std::size_t header = 2;
    // 126 announces a length of two bytes and 127 one of eight, high byte first. For 7e 01 2c the
    // width is 2, the length 1 << 8 | 0x2c = 300, and the payload starts at offset 4.
    if (length >= 126) {
      const std::size_t width = length == 126 ? 2 : 8;
      length = 0;
      for (std::size_t i = 0; i < width; ++i) length = length << 8 | byte(at + 2 + i);
      header += width;
    }
    if (at + header + length > bytes.size()) throw std::runtime_error("a frame cut short");
    frames.emplace_back(first, bytes.substr(at + header, length));
    at += header + length;
  }
  return frames;
}

// Requests that queue up while one is being written leave together, and what
// the host's WebSocket layer writes meanwhile (Pongs, its Close) never lands
// inside one: an engine that reads nothing for a while, then Pings now and
// again while it reads, then closes, receives whole frames only, the requests
// in the order they were made, a Pong for each Ping, and the Close last.
TEST(DebugHost, RequestsQueuedTogetherAndTheHostsOwnFramesArriveWholeAndInOrder) {
  run_async([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto host = co_await bind_host();
    host->set_close_timeout(std::chrono::milliseconds(200));
    auto peer = co_await RawEngine::connect(host->port());
    co_await peer.send(ws_frame(0x81, R"({"type":"engine:hello","ready":true})"));
    CO_ASSERT_TRUE((co_await host->wait_ready(10000)).has_value());
    // Far more than the socket's buffers hold, so that writes stay under way:
    // large texts, which go alone, and smaller ones, which can go together.
    constexpr int k_requests = 40;
    const std::string large(300 * 1024, 'c');
    const std::string smaller(20 * 1024, 's');
    std::vector<std::shared_ptr<ReplySlot>> outs;
    for (int i = 0; i < k_requests; ++i) {
      outs.push_back(std::make_shared<ReplySlot>());
      json::Value params = json::Value::object();
      params["n"] = i;
      // Ten large texts and thirty smaller ones make 10 * 300 + 30 * 20 = 3600 KiB, twice the 1800
      // KiB the peer takes before it sends its Close, so requests are still unsent at that moment.
      params["code"] = i % 4 == 0 ? large : smaller;
      // The check on `n` further down relies on the requests being registered in the order they
      // are spawned here.
      spawn_request(ex, host, "engine:eval", std::move(params), outs.back());
    }
    // The peer has read nothing so far, so the first writes back up and the later requests have to
    // queue behind them.
    co_await wait_until([&] { return host->pending_requests() == static_cast<std::size_t>(k_requests); });
    std::string received;
    std::vector<char> buffer(64 * 1024);
    // Gives 0 at the end of the stream or on an error, after keeping the bytes that came with it,
    // so callers can loop for as long as the count is positive.
    auto read_some = [&]() -> asio::awaitable<std::size_t> {
      auto [ec, n] = co_await peer.socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      received.append(buffer.data(), n);
      co_return ec ? 0 : n;
    };
    int pings = 0;
    constexpr std::size_t k_ping_every = 150 * 1024;
    while (received.size() < 12 * k_ping_every) {
      // The first Ping goes out before anything is read, the next after 150 KiB, the last after
      // 1650 KiB, twelve in all. A read brings at most 64 KiB, less than one step, so one Ping per
      // turn keeps up.
      if (received.size() >= static_cast<std::size_t>(pings) * k_ping_every) {
        co_await peer.send(ws_frame(0x89, "ping " + std::to_string(pings++)));
      }
      CO_ASSERT_TRUE((co_await read_some()) > 0);
    }
    // From here on the peer only reads. Its Close arrives while the host still has requests to
    // write, which is when the host's own Close could land in the wrong place.
    co_await peer.send(ws_frame(0x88, std::string("\x03\xe8", 2)));
    // The host sends what it had taken on, its Close, and then shuts its side.
    while ((co_await read_some()) > 0) {
    }
    // Splitting waits until the stream is complete. A Pong or Close written into the middle of a
    // request would shift the frame borders and show up here as an exception or below as a wrong
    // frame.
    auto frames = server_frames(received);
    std::vector<std::string> pongs;
    int next_request = 0;
    std::optional<std::string> message;  // a text message whose fragments are still coming
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& [first, payload] = frames[i];
      // Opcode 1 starts a text message, 0 continues it and 0xA is a Pong; the top bit marks the
      // last fragment.
      const unsigned opcode = first & 0x0f;
      const bool fin = (first & 0x80) != 0;
      if (opcode == 0x1 || opcode == 0x0) {
        // A long message comes in fragments, between which only control frames may come.
        EXPECT_EQ(opcode == 0x0, message.has_value()) << "frame " << i;
        message = message.value_or("") + payload;
        if (!fin) continue;
        // Parsed only once its last fragment is in, since a fragment alone is no whole JSON text.
        // The counter then shows that no request was lost, repeated or overtaken by another.
        auto request = json::Value::parse(*message);
        message.reset();
        EXPECT_EQ(request["n"], next_request++);
      } else if (opcode == 0xA) {
        EXPECT_TRUE(fin);
        pongs.push_back(payload);
      } else {
        // What is neither text nor Pong has to be an unfragmented Close, 0x80 for FIN plus opcode
        // 8, with no frame behind it.
        EXPECT_EQ(first, 0x88u) << "frame " << i;
        EXPECT_EQ(i + 1, frames.size()) << "the Close is not the last frame";
      }
    }
    // How many requests get through before the Close depends on timing, so only a floor is
    // checked. The first four take about 300 + 3 * 20 = 360 KiB, well within what the peer has
    // read by then.
    EXPECT_GE(next_request, 4);
    std::vector<std::string> expected_pongs;
    for (int i = 0; i < pings; ++i) expected_pongs.push_back("ping " + std::to_string(i));
    // Each Pong carries its Ping's payload, so equal lists mean that none was dropped, merged or
    // reordered.
    EXPECT_EQ(pongs, expected_pongs);
    EXPECT_EQ(frames.back().first, 0x88u);
    // The peer answers no request, so each of the forty, whether it was written or still queued,
    // must end with the disconnect.
    co_await wait_until([&] {
      return std::all_of(outs.begin(), outs.end(), [](const auto& o) { return o->has_value(); });
    });
    for (const auto& o : outs) EXPECT_EQ(o->value().error().full(), "Engine disconnected before answering.");
    co_await stop_host(host);
  }());
}

}  // namespace
}  // namespace kivo
