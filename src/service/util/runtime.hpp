#pragma once

// The async runtime: an io_context run by as many threads as its owner asks for
// (one unless told otherwise), plus a process-wide pool for blocking work that
// grows with the jobs actually waiting and shrinks again when they are done. No
// thread is started before something needs it. Only asio's light awaitable
// header is pulled in here.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"

namespace boost::asio {
class execution_context;
class io_context;
}  // namespace boost::asio

namespace kivo {

namespace asio = boost::asio;

// An io_context with its worker threads, started when the context is first
// asked for (or a task is first run). Stops and joins on destruction.
class Runtime {
 public:
  // Run the context on `threads` workers (0: one; a single event loop keeps each
  // step on one thread, with no hand-over between idle threads).
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The context; its workers are started on the first call.
  asio::io_context& context();

  // Run `task` on the runtime and block the calling thread until it ends.
  // An exception escaping `task` is rethrown here.
  void block_on(asio::awaitable<void> task);
  template <class T>
  T block_on(asio::awaitable<T> task);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Keep the event loop of `context` awake for `window` after each step before it
// sleeps: it polls for ready work instead of blocking. A process that relays
// each request to another one (the MCP server between an agent and the engine)
// otherwise sleeps twice per request, and on an idle machine each wake-up costs
// as much as the work itself. The cost is bounded CPU time after activity, none
// while idle. Only a runtime of one event-loop thread on a machine of more than
// one core polls; elsewhere this does nothing. A zero window turns it off.
void poll_before_sleeping(asio::execution_context& context, std::chrono::microseconds window);

// A hook that the event loop calls while it is registered (see call_when_idle);
// destroying it unregisters it, waiting for a call under way on the loop, so it
// must not be destroyed from inside a hook (that wait would never end).
class IdleHook {
 public:
  ~IdleHook();
  IdleHook(const IdleHook&) = delete;
  IdleHook& operator=(const IdleHook&) = delete;

 private:
  friend std::unique_ptr<IdleHook> call_when_idle(asio::execution_context&, std::function<void()>);
  IdleHook(asio::execution_context& context, std::uint64_t key);
  asio::execution_context* m_context;
  std::uint64_t m_key;
};

// Call `hook` on the loop's thread each time the event loop of `context` has
// run every handler that was ready, before it polls again or sleeps: work that
// those handlers only gathered (reply lines to write) goes out together then,
// at once. Only a runtime of one event-loop thread calls such hooks; for any
// other context this returns null and the hook is never called.
std::unique_ptr<IdleHook> call_when_idle(asio::execution_context& context, std::function<void()> hook);

// True when `context` is the loop of a runtime of one thread, which runs every
// handler of it: its handlers never run at the same time.
bool runs_on_one_thread(asio::execution_context& context);

// Run `job` on the process-wide blocking pool, which starts a thread for it when
// none is idle (up to a bound; past it the job waits for a free thread). An
// exception escaping `job` ends the process, as any escaping a thread does.
void submit_blocking(std::function<void()> job);

// Run `job` on the blocking pool and resume on the caller's executor.
// An exception thrown by `job` is rethrown in the caller.
asio::awaitable<void> run_on_blocking_pool(std::function<void()> job);

// Run `f` on the blocking pool and return its value. When `f` returns a
// Result, an exception escaping it becomes an ordinary error.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f);

// Return an error for an exception caught at an entry point.
Error error_from_exception(std::exception_ptr ep);

// ---- inline implementations ----

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    std::function<void()> job = std::move(f);
    co_await run_on_blocking_pool(std::move(job));
  } else {
    std::optional<R> out;
    std::exception_ptr ep;
    // Bound to a name first (docs/architecture.md, "Temporaries in a co_await").
    std::function<void()> job = [&] {
      try {
        out.emplace(f());
      } catch (...) {
        ep = std::current_exception();
      }
    };
    co_await run_on_blocking_pool(std::move(job));
    if (ep) {
      if constexpr (IsResult<R>::value) {
        co_return std::unexpected(error_from_exception(ep));
      } else {
        std::rethrow_exception(ep);
      }
    }
    co_return std::move(*out);
  }
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  std::optional<T> out;
  block_on([](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
    o.emplace(co_await std::move(t));
  }(std::move(task), out));
  return std::move(*out);
}

}  // namespace kivo
