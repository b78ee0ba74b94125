#include "service/mcp/server.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/mcp/line_input.hpp"
#include "service/mcp/output.hpp"
#include "service/mcp/protocol.hpp"
#include "service/mcp/tools.hpp"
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

}  // namespace

asio::awaitable<void> mcp_handle_message_task(json::Value message, std::shared_ptr<McpState> state,
                                              McpOutput output, std::shared_ptr<McpInFlight> in_flight) {
  try {
    McpToolCaller call_tool = [state](std::string name, json::Value arguments) {
      return mcp_call_tool(std::move(name), std::move(arguments), state);
    };
    auto reply = co_await mcp_reply_for(std::move(message), std::move(call_tool));
    if (reply) (void)output.send(json::to_compact(*reply));
  } catch (...) {
    // A fault in one handler must not keep the server from draining.
    write_stderr("warn: " + error_from_exception(std::current_exception()).full() + "\n");
  }
  in_flight->fetch_sub(1);
}

asio::awaitable<int> mcp_serve_stdio() {
  write_stderr("info: Kivo MCP server ready on stdio.\n");
  auto ex = co_await asio::this_coro::executor;
  auto state = make_mcp_state();
  auto in_flight = std::make_shared<McpInFlight>(0);
  auto [output, replies] = mcp_output_channel();
  std::jthread writer(mcp_stdout_writer_task, std::move(replies), 1);

  {
    auto input = std::make_shared<McpLineInput>(0);
    // Ctrl+C ends the input; it stays caught until the server exits, so that a
    // running tool call still gets its reply and the session is stopped.
    asio::signal_set interrupts(ex);
    boost::system::error_code ec;
    interrupts.add(SIGINT, ec);
    if (ec) {
      input->interrupt();
    } else {
      interrupts.async_wait([input](const boost::system::error_code& e, int) {
        if (!e) input->interrupt();
      });
    }
    for (;;) {
      McpInputEvent event = co_await input->next();
      auto* line = std::get_if<McpInputLine>(&event);
      if (!line) break;
      std::string_view text = trim_unicode(line->text);
      if (text.empty()) continue;
      auto message = json::parse(text);
      if (!message) {
        write_stderr("warn: Ignoring unreadable message: " + std::string(text) + "\n");
        continue;
      }
      in_flight->fetch_add(1);
      asio::co_spawn(ex, mcp_handle_message_task(std::move(*message), state, output, in_flight), asio::detached);
    }

    asio::steady_timer tick(ex);
    while (in_flight->load() != 0) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::use_awaitable);
    }
    co_await mcp_stop_session(state);
    interrupts.cancel();
  }

  {
    // The writer ends once this last sender is gone and the queue is written out.
    McpOutput last = std::move(output);
  }
  co_await run_blocking([&writer] { writer.join(); });
  co_return 0;
}

}  // namespace kivo
