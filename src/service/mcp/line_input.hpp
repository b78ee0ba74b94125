#pragma once

// The MCP server's input: lines of a file descriptor, read on the event loop
// (a pipe, socket or terminal is waited on and then read without blocking; a
// file never blocks) and handed to the server as they come, until the input
// ends or is interrupted.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kivo {

struct McpInputState;

// How the input ended: at its end (also after a read error or a line that is not
// valid UTF-8), or by an interrupt.
enum class McpInputEnd { end_of_input, interrupted };

class McpLineInput {
 public:
  // Start reading `fd` on `ex` and call `on_line` there with each line,
  // terminator removed. Lines end at "\n"; a "\r" right before it goes with it,
  // and a last line without "\n" still counts. No call starts once the input
  // has ended or been interrupted. `fd` stays open and keeps its mode.
  McpLineInput(boost::asio::any_io_executor ex, int fd, std::function<void(std::string)> on_line);
  // Stop taking lines: what the reader still delivers is dropped and it ends.
  ~McpLineInput();
  McpLineInput(const McpLineInput&) = delete;
  McpLineInput& operator=(const McpLineInput&) = delete;

  // Wait until the input has ended; by then no `on_line` call is running.
  boost::asio::awaitable<McpInputEnd> ended();
  // End the input as an interrupt; callable from any thread.
  void interrupt();

 private:
  std::shared_ptr<McpInputState> m_state;
};

}  // namespace kivo
