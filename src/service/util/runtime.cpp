#include "service/util/runtime.hpp"

#include <future>
#include <thread>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo {

struct Runtime::State {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned threads) : m_state(std::make_unique<State>()) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) m_state->threads.emplace_back([s = m_state.get()] { s->io.run(); });
}

Runtime::~Runtime() {
  m_state->guard.reset();
  m_state->io.stop();
  for (auto& t : m_state->threads) t.join();
}

asio::io_context& Runtime::context() { return m_state->io; }

void Runtime::block_on(asio::awaitable<void> task) {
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

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() * 2));
  return pool;
}

asio::awaitable<void> run_on_blocking_pool(std::function<void()> job) {
  auto ex = co_await asio::this_coro::executor;
  std::exception_ptr error;
  // The pool thread hands the completion back with a plain post through an
  // executor that tracks no work, and touches nothing of the caller's
  // io_context after that: once the caller resumes, its runtime may be
  // destroyed at any moment (co_spawn's trailing work guards did touch it).
  auto initiation = [&job, &error, ex](auto handler) {
    auto back = asio::prefer(ex, asio::execution::outstanding_work.untracked);
    asio::post(blocking_pool(), [&job, &error, back, h = std::move(handler)]() mutable {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(back, std::move(h));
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
