#include "service/util/notify.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/runtime.hpp"

namespace kivo {

namespace asio = boost::asio;
using boost::system::error_code;

struct Notify::State {
  struct Waiter {
    asio::any_completion_handler<void(error_code)> handler;
    asio::any_io_executor executor;
  };
  std::mutex mutex;
  std::uint64_t version = 0;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Waiter> waiters;

  // Deferred, not posted: the waiter is a continuation of whoever changed the
  // value, so a worker thread of the same runtime runs it next itself instead
  // of waking another thread (a round trip through the debug host crosses
  // several of these). It never runs inside the notifier's own call.
  static void complete(Waiter w, error_code ec) {
    auto ex = std::move(w.executor);
    asio::defer(ex, [h = std::move(w.handler), ec]() mutable { std::move(h)(ec); });
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mutex);
    auto it = waiters.find(id);
    if (it == waiters.end()) return;
    auto w = std::move(it->second);
    waiters.erase(it);
    lock.unlock();
    complete(std::move(w), asio::error::operation_aborted);
  }
};

Notify::Notify() : m_state(std::make_shared<State>()) {}
Notify::~Notify() = default;

std::uint64_t Notify::version() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->version;
}

void Notify::notify_all() {
  std::map<std::uint64_t, State::Waiter> woken;
  {
    std::lock_guard lock(m_state->mutex);
    ++m_state->version;
    woken.swap(m_state->waiters);
  }
  for (auto& [id, w] : woken) State::complete(std::move(w), {});
}

asio::awaitable<void> Notify::wait_change(std::uint64_t seen) const {
  auto ex = co_await asio::this_coro::executor;
  auto state = m_state;
  auto initiation = [state, ex, seen](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(state->mutex);
    if (state->version != seen) {
      lock.unlock();
      State::complete({std::move(handler), ex}, {});
      return;
    }
    auto id = state->next_id++;
    state->waiters.emplace(id, State::Waiter{std::move(handler), ex});
    if (slot.is_connected()) {
      std::weak_ptr<State> weak = state;
      slot.assign([weak, id](asio::cancellation_type) {
        if (auto s = weak.lock()) s->cancel(id);
      });
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(std::move(initiation),
                                                                                 asio::use_awaitable);
}

// Built in place and moved out by construction only: any_completion_handler's
// move assignment wraps the source instead of taking it over.
struct WakeOne::Waiter {
  std::optional<Notify::State::Waiter> pending;
  std::uint64_t id = 0;
};

void WakeOne::signal() {
  std::optional<Notify::State::Waiter> taken;
  {
    std::lock_guard lock(m_mutex);
    if (!m_waiter) {
      m_signalled = true;
      return;
    }
    taken.emplace(std::move(*m_waiter->pending));
    m_waiter = nullptr;
  }
  Notify::State::complete(std::move(*taken), {});
}

asio::awaitable<void> WakeOne::wait(std::shared_ptr<WakeOne> self) {
  auto ex = co_await asio::this_coro::executor;
  Waiter waiter;  // stays in this frame while the wait lasts
  auto initiation = [&self, &waiter, ex](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(self->m_mutex);
    if (self->m_signalled) {
      self->m_signalled = false;
      lock.unlock();
      Notify::State::complete({std::move(handler), ex}, {});
      return;
    }
    waiter.pending.emplace(Notify::State::Waiter{std::move(handler), ex});
    waiter.id = ++self->m_next_id;
    self->m_waiter = &waiter;
    if (slot.is_connected()) {
      std::weak_ptr<WakeOne> weak = self;
      slot.assign([weak, id = waiter.id](asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        std::optional<Notify::State::Waiter> taken;
        {
          std::lock_guard lock(s->m_mutex);
          // A later wait has an id of its own: this cancellation is not for it.
          if (!s->m_waiter || s->m_waiter->id != id) return;
          taken.emplace(std::move(*s->m_waiter->pending));
          s->m_waiter = nullptr;
        }
        Notify::State::complete(std::move(*taken), asio::error::operation_aborted);
      });
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(std::move(initiation),
                                                                                 asio::use_awaitable);
}

namespace {

// A strand over the context's own executor when the caller runs on one: that
// strand fits inside an any_io_executor, so the copies and preferences every
// asynchronous step makes of it allocate nothing, where a strand over the
// type-erased executor is allocated anew for each.
asio::any_io_executor make_own_strand(const asio::any_io_executor& ex) {
  // The one thread of such a loop already keeps its handlers apart: a strand
  // would only add a queue and a lock to every step.
  if (runs_on_one_thread(asio::query(ex, asio::execution::context))) return ex;
  using Plain = asio::io_context::executor_type;
  using Tracked = std::decay_t<decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked))>;
  if (const auto* plain = ex.target<Plain>()) return asio::make_strand(*plain);
  if (const auto* tracked = ex.target<Tracked>()) {
    return asio::make_strand(asio::prefer(*tracked, asio::execution::outstanding_work.untracked));
  }
  return asio::make_strand(ex);
}

}  // namespace

asio::awaitable<void> on_own_strand(asio::awaitable<void> task) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::co_spawn(make_own_strand(ex), std::move(task), asio::use_awaitable);
}

}  // namespace kivo
