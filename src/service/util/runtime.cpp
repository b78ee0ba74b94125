#include "service/util/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// What a single event loop is asked to do beyond running handlers: how long
// it keeps polling after its last step (read before each wait, so that it can
// be set while the loop runs), and the hooks it calls whenever it has run every
// handler that was ready.
class LoopSettings : public asio::execution_context::service {
 public:
  using key_type = LoopSettings;
  static inline asio::execution_context::id id;

  explicit LoopSettings(asio::execution_context& context) : asio::execution_context::service(context) {}

  std::chrono::microseconds window() const { return std::chrono::microseconds(m_window_us.load(std::memory_order_relaxed)); }
  void set(std::chrono::microseconds window) { m_window_us.store(window.count(), std::memory_order_relaxed); }

  // Set once by the loop that calls the hooks, before it runs anything.
  void mark_calls_hooks() { m_calls_hooks.store(true, std::memory_order_release); }
  bool calls_hooks() const { return m_calls_hooks.load(std::memory_order_acquire); }

  std::uint64_t add_hook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_hooks.emplace_back(++m_next_key, std::move(hook));
    m_hook_count.store(m_hooks.size(), std::memory_order_release);
    return m_next_key;
  }
  void remove_hook(std::uint64_t key) {
    // Waits for a hook being called on the loop: once this returns, it is not called again.
    std::lock_guard lock(m_mutex);
    std::erase_if(m_hooks, [key](const auto& h) { return h.first == key; });
    m_hook_count.store(m_hooks.size(), std::memory_order_release);
  }
  bool has_hooks() const { return m_hook_count.load(std::memory_order_acquire) != 0; }
  void call_hooks() {
    if (!has_hooks()) return;
    std::lock_guard lock(m_mutex);
    for (auto& [key, hook] : m_hooks) hook();
  }

 private:
  void shutdown() override {}
  std::atomic<std::chrono::microseconds::rep> m_window_us{0};
  std::atomic<bool> m_calls_hooks{false};
  std::atomic<std::size_t> m_hook_count{0};
  std::mutex m_mutex;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> m_hooks;
  std::uint64_t m_next_key = 0;
};

// Run `io` until it is stopped: each time what was ready has run, call the
// idle hooks; then poll for the settings' window after the last step instead
// of blocking at once (when `may_poll`).
void run_single_loop(asio::io_context& io, LoopSettings& settings, bool may_poll) {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  bool woke = false;  // a blocking wait ran a handler whose follow-ups are still to run
  for (;;) {
    const auto window = may_poll ? settings.window() : std::chrono::microseconds(0);
    if (window.count() == 0 && !settings.has_hooks()) {
      // Asked for nothing beyond running handlers (every command but the MCP
      // server): each wake-up costs one wait, with no polling pass after it.
      if (io.run_one() == 0) return;
      woke = true;  // a hook added by that handler still sees its follow-ups
      continue;
    }
    if (io.poll() > 0 || woke) {
      // Everything that was ready has run (poll returns once nothing is).
      settings.call_hooks();
      last = clock::now();
      woke = false;
    } else if (io.stopped()) {
      return;
    }
    if (window.count() > 0 && clock::now() - last < window) continue;
    if (io.run_one() == 0) return;
    woke = true;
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
      if (thread_count == 1) {
        // One loop calls the idle hooks, and on a machine with cores to spare
        // it may poll before it sleeps.
        auto& settings = asio::use_service<LoopSettings>(io);
        settings.mark_calls_hooks();
        const bool may_poll = std::thread::hardware_concurrency() > 1;
        threads.emplace_back([this, &settings, may_poll] { run_single_loop(io, settings, may_poll); });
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
  asio::use_service<LoopSettings>(context).set(window);
}

IdleHook::IdleHook(asio::execution_context& context, std::uint64_t key) : m_context(&context), m_key(key) {}

IdleHook::~IdleHook() { asio::use_service<LoopSettings>(*m_context).remove_hook(m_key); }

std::unique_ptr<IdleHook> call_when_idle(asio::execution_context& context, std::function<void()> hook) {
  auto& settings = asio::use_service<LoopSettings>(context);
  if (!settings.calls_hooks()) return nullptr;
  return std::unique_ptr<IdleHook>(new IdleHook(context, settings.add_hook(std::move(hook))));
}

bool runs_on_one_thread(asio::execution_context& context) {
  return asio::use_service<LoopSettings>(context).calls_hooks();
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
