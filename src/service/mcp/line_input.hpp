#pragma once

// The MCP server's input: lines of a file descriptor, read on a thread of its
// own (a blocking read works the same for pipes, files and terminals), handed to
// the server loop one at a time, together with an interrupt that ends the input.

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace kivo {

struct McpInputState;

// What the loop gets next: a line (terminator removed), the end of the input (also
// after a read error or a line that is not valid UTF-8), or an interrupt.
struct McpInputLine {
  std::string text;
};
struct McpInputEnd {};
struct McpInputInterrupt {};
using McpInputEvent = std::variant<McpInputLine, McpInputEnd, McpInputInterrupt>;

class McpLineInput {
 public:
  // Start reading `fd` through an 8192-byte buffer. Lines end at "\n"; a "\r" right
  // before it goes with it, and a last line without "\n" still counts.
  explicit McpLineInput(int fd);
  // Stop taking lines: what the reader still delivers is dropped and it ends.
  ~McpLineInput();
  McpLineInput(const McpLineInput&) = delete;
  McpLineInput& operator=(const McpLineInput&) = delete;

  // Wait for the next event. After an end or an interrupt, every call returns it again.
  boost::asio::awaitable<McpInputEvent> next();
  // End the input as an interrupt; callable from any thread.
  void interrupt();

 private:
  std::shared_ptr<McpInputState> m_state;
};

}  // namespace kivo
