#pragma once

// The reply queue of the MCP server: many handler tasks send complete reply
// lines, one writer puts them on standard output in the order they arrive.

#include <memory>
#include <string>
#include <utility>

namespace kivo {

struct McpOutputState;

// The sending side. Copies share the queue, which closes when the last one is gone.
class McpOutput {
 public:
  McpOutput(const McpOutput& other);
  McpOutput& operator=(const McpOutput& other);
  McpOutput(McpOutput&& other) noexcept;
  McpOutput& operator=(McpOutput&& other) noexcept;
  ~McpOutput();

  // Queue one reply (compact JSON without a line end); false once the writer is gone.
  bool send(std::string reply) const;

 private:
  friend std::pair<McpOutput, class McpOutputReceiver> mcp_output_channel();
  explicit McpOutput(std::shared_ptr<McpOutputState> state);
  void release();
  std::shared_ptr<McpOutputState> m_state;
};

// The receiving side, owned by the writer.
class McpOutputReceiver {
 public:
  McpOutputReceiver(McpOutputReceiver&&) noexcept = default;
  ~McpOutputReceiver();
  // Block until the next reply; empty once every sender is gone and the queue is drained.
  bool next(std::string& reply);

 private:
  friend std::pair<McpOutput, McpOutputReceiver> mcp_output_channel();
  explicit McpOutputReceiver(std::shared_ptr<McpOutputState> state);
  std::shared_ptr<McpOutputState> m_state;
};

// A new empty reply queue.
std::pair<McpOutput, McpOutputReceiver> mcp_output_channel();

// Write every reply of `replies` to `fd`, each followed by "\n", until the queue
// ends. Runs on a thread of its own, so that a reader who is slow to take the
// output holds up only this thread. Failed writes are ignored.
void mcp_stdout_writer_task(McpOutputReceiver replies, int fd = 1);

}  // namespace kivo
