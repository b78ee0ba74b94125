#pragma once

// The reply queue of the MCP server: many handler tasks send complete reply
// lines, which reach standard output whole, one per line, in the order they
// were sent.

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

  // Queue one reply (compact JSON without a line end).
  void send(std::string reply) const;
  // Write the lines held so far now (see McpStdoutWriter::hold_until_flush).
  void flush() const;

 private:
  friend class McpStdoutWriter;
  explicit McpOutput(std::shared_ptr<McpOutputState> state);
  void release();
  std::shared_ptr<McpOutputState> m_state;
};

// The one writer of `fd`: a thread of its own that writes each reply and "\n"
// in queue order and ignores failed writes, so that an agent that is slow to
// read holds up only this thread. When nothing is queued or being written and
// the line fits into a pipe or file without waiting, the sender writes it
// itself, in the same order, which saves the hand-over.
class McpStdoutWriter {
 public:
  explicit McpStdoutWriter(int fd = 1);
  // Joins the thread (see `join`).
  ~McpStdoutWriter();
  McpStdoutWriter(const McpStdoutWriter&) = delete;
  McpStdoutWriter& operator=(const McpStdoutWriter&) = delete;

  // A new sender.
  McpOutput sender() const;
  // From now on, hold the lines sent until the next flush: then every line
  // held goes out together, in one write where the lines fit into a pipe or
  // file without waiting, so that replies that are ready at the same time cost
  // one write and one wake-up of the reader instead of one each. For senders
  // that run on one event loop, which flushes whenever it runs out of ready
  // work (see call_when_idle). Once join() is called lines are no longer held.
  void hold_until_flush();
  // Write (or queue for the thread) every line held, in order.
  void flush();
  // Block until every sender is gone and every queued reply is written; the
  // writer keeps running until then, even while no sender exists yet.
  void join();

 private:
  std::shared_ptr<McpOutputState> m_state;
  struct Thread;
  std::unique_ptr<Thread> m_thread;
};

}  // namespace kivo
