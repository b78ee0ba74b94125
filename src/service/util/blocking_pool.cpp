#include "service/util/blocking_pool.hpp"

#include <algorithm>

namespace kivo {

unsigned blocking_thread_bound() { return std::max(4u, std::thread::hardware_concurrency() * 2); }

thread_local const BlockingPool* BlockingPool::t_pool = nullptr;

BlockingPool::BlockingPool(unsigned bound, std::chrono::milliseconds idle_lifetime)
    : m_bound(bound), m_idle_lifetime(idle_lifetime) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::submit(Job job) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // The process is exiting: the job is kept, never run nor destroyed (destroying
    // a waiting coroutine's handler would unwind it into a runtime that is gone).
    if (m_stopping) return;
    // Every queued job needs an idle thread of its own; the threads already woken
    // for earlier jobs are still counted idle until they take theirs.
    if (m_idle < m_jobs.size() && m_threads.size() < m_bound) {
      try {
        auto slot = m_threads.emplace(m_threads.end());
        try {
          *slot = std::thread([this, slot] { work(slot); });
        } catch (...) {
          m_threads.erase(slot);
          throw;
        }
      } catch (...) {
        if (m_threads.empty()) {
          m_jobs.pop_back();
          throw;
        }
        // The threads there are will take it in turn.
      }
    } else {
      m_wake.notify_one();
    }
    ended.swap(m_ended);
  }
  for (auto& t : ended) t.join();
}

void BlockingPool::stop() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    const std::size_t own = t_pool == this ? 1 : 0;
    m_gone.wait(lock, [&] { return m_threads.size() <= own; });
    ended.swap(m_ended);
  }
  for (auto& t : ended) t.join();
}

void BlockingPool::work(std::list<std::thread>::iterator slot) {
  t_pool = this;
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_jobs.empty() && !m_stopping) {
      ++m_idle;
      const bool woken = m_wake.wait_for(lock, m_idle_lifetime, [&] { return !m_jobs.empty() || m_stopping; });
      --m_idle;
      if (!woken) break;
    }
    if (m_stopping) break;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before the lock is taken again
    lock.lock();
  }
  // A thread cannot join itself: the next submit or the stop at exit does.
  m_ended.push_back(std::move(*slot));
  m_threads.erase(slot);
  m_gone.notify_all();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(m_mutex);
  return m_idle;
}

}  // namespace kivo
