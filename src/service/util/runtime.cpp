#include "service/util/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/blocking_pool.hpp"

namespace kivo {

namespace {

// An idle pool thread ends after this.
constexpr auto k_idle_thread_lifetime = std::chrono::seconds(10);

// The pool threads that are handing a completion back into one io_context.
// A post makes the handler runnable before it returns (asio wakes a waiting
// thread after unlocking its queue), so the resumed caller may finish and its
// runtime destroy the context while the pool thread is still inside the post.
// The context shuts its services down, newest first, before any is destroyed;
// this one holds that until every hand-back has left.
class HandBackGate : public asio::execution_context::service {
 public:
  using key_type = HandBackGate;
  static inline asio::execution_context::id id;

  explicit HandBackGate(asio::execution_context& context) : asio::execution_context::service(context) {}

  void enter() {
    std::lock_guard lock(m_mutex);
    ++m_inside;
  }
  void leave() {
    std::lock_guard lock(m_mutex);
    // Under the lock: the waiter cannot go on (and free this) before it is released.
    if (--m_inside == 0) m_left.notify_all();
  }

 private:
  void shutdown() override {
    std::unique_lock lock(m_mutex);
    m_left.wait(lock, [&] { return m_inside == 0; });
  }

  std::mutex m_mutex;
  std::condition_variable m_left;
  std::size_t m_inside = 0;
};

BlockingPool& blocking_pool() {
  // Never destroyed: a thread that is just ending may still touch it. At exit the
  // running jobs are waited for, in the order of static destruction the pool's
  // first use gives (what was created before it is still alive for them).
  static BlockingPool* pool = [] {
    auto* p = new BlockingPool(blocking_thread_bound(), k_idle_thread_lifetime);
    (void)std::atexit([] { blocking_pool().stop(); });
    return p;
  }();
  return *pool;
}

// How long an event loop keeps polling after its last step; read by the loop
// before each wait, so that it can be set while the loop runs.
class SleepDelay : public asio::execution_context::service {
 public:
  using key_type = SleepDelay;
  static inline asio::execution_context::id id;

  explicit SleepDelay(asio::execution_context& context) : asio::execution_context::service(context) {}

  std::chrono::microseconds window() const { return std::chrono::microseconds(m_window_us.load(std::memory_order_relaxed)); }
  void set(std::chrono::microseconds window) { m_window_us.store(window.count(), std::memory_order_relaxed); }

 private:
  void shutdown() override {}
  std::atomic<std::chrono::microseconds::rep> m_window_us{0};
};

// Run `io` until it is stopped or out of work, polling for `delay`'s window after
// each step instead of blocking at once.
void run_polling_before_sleep(asio::io_context& io, const SleepDelay& delay) {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  for (;;) {
    const auto window = delay.window();
    if (window.count() > 0 && clock::now() - last < window) {
      if (io.poll() > 0) {
        last = clock::now();
      } else if (io.stopped()) {
        return;
      }
      continue;
    }
    if (io.run_one() == 0) return;
    last = clock::now();
  }
}

}  // namespace

struct Runtime::State {
  explicit State(unsigned n) : io(static_cast<int>(n)), thread_count(n) {}
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  unsigned thread_count;
  std::once_flag started;
  std::vector<std::thread> threads;

  void start() {
    std::call_once(started, [this] {
      if (thread_count == 1 && std::thread::hardware_concurrency() > 1) {
        // One loop on a machine with cores to spare may poll before it sleeps.
        auto& delay = asio::use_service<SleepDelay>(io);
        threads.emplace_back([this, &delay] { run_polling_before_sleep(io, delay); });
        return;
      }
      for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { io.run(); });
    });
  }
};

Runtime::Runtime(unsigned threads) : m_state(std::make_unique<State>(threads == 0 ? 1 : threads)) {}

Runtime::~Runtime() {
  m_state->guard.reset();
  m_state->io.stop();
  for (auto& t : m_state->threads) t.join();
}

asio::io_context& Runtime::context() {
  m_state->start();
  return m_state->io;
}

void Runtime::block_on(asio::awaitable<void> task) {
  m_state->start();
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(m_state->io, std::move(task), [&done](std::exception_ptr ep) {
    if (ep)
      done.set_exception(ep);
    else
      done.set_value();
  });
  fut.get();
}

void poll_before_sleeping(asio::execution_context& context, std::chrono::microseconds window) {
  asio::use_service<SleepDelay>(context).set(window);
}

void submit_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

asio::awaitable<void> run_on_blocking_pool(std::function<void()> job) {
  auto ex = co_await asio::this_coro::executor;
  std::exception_ptr error;
  // Once the caller resumes, its runtime may be destroyed at any moment. The
  // pool thread hands the completion back with a plain post through an executor
  // that tracks no work (co_spawn's trailing work guards touched the context
  // after that point), within the context's gate, which keeps the context whole
  // until the post has returned; after it, nothing of the caller's is touched.
  auto initiation = [&job, &error, ex](auto handler) {
    auto back = asio::prefer(ex, asio::execution::outstanding_work.untracked);
    auto& gate = asio::use_service<HandBackGate>(asio::query(ex, asio::execution::context));
    blocking_pool().submit([&job, &error, back, &gate, h = std::move(handler)]() mutable {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      gate.enter();
      asio::post(back, std::move(h));
      gate.leave();
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

Error error_from_exception(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown error");
  }
}

}  // namespace kivo
