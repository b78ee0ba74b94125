#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace kivo {

// A task started on its own; `join` waits for its end. Dropping the handle
// lets the task run on.
class JoinHandle {
 public:
  JoinHandle();
  JoinHandle(JoinHandle&&) noexcept;
  JoinHandle& operator=(JoinHandle&&) noexcept;
  ~JoinHandle();
  boost::asio::awaitable<void> join();

  struct State;

 private:
  friend boost::asio::awaitable<JoinHandle> start_task(boost::asio::awaitable<void> task);
  std::shared_ptr<State> m_state;
};

// Start `task` on the caller's executor as a task of its own. An exception
// escaping it ends only that task.
boost::asio::awaitable<JoinHandle> start_task(boost::asio::awaitable<void> task);

}  // namespace kivo
