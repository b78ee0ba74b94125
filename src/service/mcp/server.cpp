#include "service/mcp/server.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/mcp/line_input.hpp"
#include "service/mcp/output.hpp"
#include "service/mcp/protocol.hpp"
#include "service/mcp/tools.hpp"
#include "service/run/shutdown_signal.hpp"
#include "service/util/runtime.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace {

// The server's own lines go straight to standard error, whatever it is connected to.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

constexpr std::chrono::microseconds k_poll_before_sleep{500};

}  // namespace

asio::awaitable<void> mcp_handle_message_task(json::Value message, std::shared_ptr<McpState> state,
                                              McpOutput output, std::shared_ptr<McpInFlight> in_flight,
                                              std::optional<std::string> id_text) {
  try {
    McpToolCaller call_tool = [state](std::string name, json::Value arguments) {
      return mcp_call_tool(std::move(name), std::move(arguments), state);
    };
    auto reply = co_await mcp_reply_for(std::move(message), std::move(call_tool));
    if (reply) {
      output.send(mcp_reply_line(*reply, id_text));
      // The only call in flight: no other reply can join this one, which
      // leaves at once instead of after whatever else the loop has to do.
      if (in_flight->load() == 1) output.flush();
    }
  } catch (...) {
    // A fault in one handler must not keep the server from draining.
    write_stderr("warn: " + error_from_exception(std::current_exception()).full() + "\n");
  }
  in_flight->fetch_sub(1);
}

asio::awaitable<int> mcp_serve_stdio() {
  write_stderr("info: Kivo MCP server ready on stdio.\n");
  auto ex = co_await asio::this_coro::executor;
  // A call is relayed between two other processes, each of which answers a
  // quick call within a fraction of a millisecond: polling that long spares
  // the loop both of its wake-ups per call, for at most twice that much CPU.
  poll_before_sleeping(asio::query(ex, asio::execution::context), k_poll_before_sleep);
  auto state = make_mcp_state();
  auto in_flight = std::make_shared<McpInFlight>(0);
  McpStdoutWriter writer(1);
  McpOutput output = writer.sender();
  // The replies that are ready when the loop runs out of work go out in one
  // write: under load, one wake-up of the agent for several replies.
  auto flush_replies = call_when_idle(asio::query(ex, asio::execution::context), [&writer] { writer.flush(); });
  if (flush_replies) writer.hold_until_flush();

  {
    // Ctrl+C ends the input; it stays caught until the server exits, so that a
    // running tool call still gets its reply and the session is stopped. It is
    // caught before the first line is read; one that comes before the wait
    // below is kept for it.
    asio::signal_set interrupts(ex);
    // SIGTERM and SIGHUP (the client or terminal went away) end it the same way.
    add_stop_signals(interrupts);
    boost::system::error_code ec;
    interrupts.add(SIGINT, ec);

    // Lines are handled on the loop as they are read: parsed there, and each
    // message's task started from there, so a message costs no extra hand-over.
    auto on_line = [ex, state, output, in_flight](std::string line) {
      std::string_view text = trim_unicode(line);
      if (text.empty()) return;
      auto message = mcp_parse_message(text);
      if (!message) {
        if (auto refusal = mcp_refusal_reply(text, message.error())) {
          output.send(std::move(*refusal));
        } else {
          write_stderr("warn: Ignoring unreadable message: " + std::string(text) + "\n");
        }
        return;
      }
      auto id_text = mcp_number_id_text(text, *message);
      // Counted before the task exists, so that the drain below can never miss it.
      in_flight->fetch_add(1);
      asio::co_spawn(ex, mcp_handle_message_task(std::move(*message), state, output, in_flight, std::move(id_text)),
                     asio::detached);
    };
    auto input = std::make_shared<McpLineInput>(ex, 0, std::move(on_line));
    if (ec) {
      // Ctrl+C cannot be watched: the input counts as ended at once.
      input->interrupt();
    } else {
      // The first stop signal ends the input and cancels the debug_start calls
      // that wait for an engine (they would hold the exit for up to a minute);
      // the other calls still finish. A second one ends the server at once.
      interrupts.async_wait([weak = std::weak_ptr<McpLineInput>(input), state, &interrupts](
                                const boost::system::error_code& e, int) {
        if (e) return;
        if (auto alive = weak.lock()) alive->interrupt();
        mcp_cancel_starts(*state);
        interrupts.async_wait([](const boost::system::error_code& again, int signo) {
          if (!again) std::_Exit(128 + signo);
        });
      });
    }
    co_await input->ended();

    asio::steady_timer tick(ex);
    while (in_flight->load() != 0) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::use_awaitable);
    }
    co_await mcp_stop_session(state);
    interrupts.cancel();
  }

  flush_replies.reset();
  {
    // The writer ends once this last sender is gone and the queue is written out.
    McpOutput last = std::move(output);
  }
  // A closure of one reference needs no name (docs/architecture.md, "Temporaries in a co_await").
  co_await run_blocking([&writer] { writer.join(); });
  co_return 0;
}

}  // namespace kivo
