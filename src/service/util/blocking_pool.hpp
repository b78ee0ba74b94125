#pragma once

// The threads behind run_blocking: started one per waiting job when none is
// idle, up to a bound, each ending after it has been idle for a while.
// runtime.cpp holds the process-wide one; tests make their own with short times.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

// The bound of the process-wide pool. Blocking jobs are few at a time but some
// last long (a download as long as its transfer, the MCP server's wait for its
// writer as long as the server), so it is generous; threads past the ones in
// use are never started.
unsigned blocking_thread_bound();

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  BlockingPool(unsigned bound, std::chrono::milliseconds idle_lifetime);
  // Stops (see stop()), then drops the jobs it never ran.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Job job);

  // At exit: let running jobs end (what they touch is still alive), leave the
  // queued ones, and join every thread, so that none is still running its
  // thread-local destructors (the zip writer's deflate state, say) while the
  // process destroys what they use. A job submitted afterwards is kept, never
  // run nor destroyed.
  void stop();

  // The threads started and not yet ended, and how many of them wait for a job.
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  void work(std::list<std::thread>::iterator slot);

  // The pool whose thread this is, if any: a job that stops its own pool does not wait for itself.
  static thread_local const BlockingPool* t_pool;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake, m_gone;
  std::deque<Job> m_jobs;
  std::list<std::thread> m_threads;  // running, each erased by itself as it ends
  std::vector<std::thread> m_ended;  // ended, still to be joined
  std::size_t m_idle = 0;
  const unsigned m_bound;
  const std::chrono::milliseconds m_idle_lifetime;
  bool m_stopping = false;
};

}  // namespace kivo
