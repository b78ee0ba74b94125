#include "service/task.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/error.hpp"

namespace kivo {

namespace asio = boost::asio;

std::string_view log_level_word(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "info";
    case LogLevel::success: return "success";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  return "info";
}

std::uint64_t task_id_of(const TaskEvent& event) {
  return std::visit([](const auto& e) { return e.task_id; }, event);
}

std::atomic<std::uint64_t> NEXT_TASK_ID{1};

std::uint64_t next_task_id() { return NEXT_TASK_ID.fetch_add(1, std::memory_order_seq_cst); }

// ---- event channel ----

using EventHandler = asio::any_completion_handler<void(std::optional<TaskEvent>)>;

struct EventChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<TaskEvent> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // At most one pending asynchronous receive.
  std::optional<EventHandler> waiter;
  std::optional<asio::any_io_executor> waiter_executor;

  // Complete a pending asynchronous receive, if any. Called with `mutex` held, by a caller that
  // holds a reference of its own to this state; returns with it released when a receive was
  // completed. The completion is posted before the lock is let go, so it reaches the receiver's
  // executor ahead of anything a later event leads to (a strand that also runs the receiver's
  // completion hooks sees the taken event before them). The receiver may then run on another
  // thread and end before the unlock; the caller's reference keeps the mutex alive for it.
  void wake(std::unique_lock<std::mutex>& lock) {
    cv.notify_all();
    if (!waiter) return;
    std::optional<TaskEvent> value;
    if (!queue.empty()) {
      value = std::move(queue.front());
      queue.pop_front();
    } else if (senders != 0) {
      return;
    }
    auto handler = std::move(*waiter);
    auto ex = std::move(*waiter_executor);
    waiter.reset();
    waiter_executor.reset();
    asio::post(ex, [h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    lock.unlock();
  }
};

EventSender::EventSender(std::shared_ptr<EventChannelState> state) : m_state(std::move(state)) {
  std::lock_guard lock(m_state->mutex);
  ++m_state->senders;
}

EventSender::EventSender(const EventSender& other) : m_state(other.m_state) {
  if (m_state) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
}

EventSender& EventSender::operator=(const EventSender& other) {
  if (this != &other) {
    EventSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

EventSender::EventSender(EventSender&& other) noexcept : m_state(std::move(other.m_state)) {}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}

EventSender::~EventSender() { release(); }

void EventSender::release() {
  if (!m_state) return;
  std::unique_lock lock(m_state->mutex);
  if (--m_state->senders == 0) m_state->wake(lock);
  if (lock.owns_lock()) lock.unlock();
  m_state.reset();
}

bool EventSender::send(TaskEvent event) const {
  if (!m_state) return false;
  std::unique_lock lock(m_state->mutex);
  if (!m_state->receiver_alive) return false;
  m_state->queue.push_back(std::move(event));
  m_state->wake(lock);
  return true;
}

EventReceiver::EventReceiver(std::shared_ptr<EventChannelState> state) : m_state(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    m_state = std::move(other.m_state);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (!m_state) return;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
    m_state->queue.clear();
  }
  m_state.reset();
}

asio::awaitable<std::optional<TaskEvent>> EventReceiver::recv() {
  std::optional<TaskEvent> ready = try_recv();
  if (ready) co_return ready;
  auto ex = co_await asio::this_coro::executor;
  auto state = m_state;
  auto initiation = [state, ex](auto handler) {
    // This lambda lives in the receiving coroutine's frame, which the wake-up may end and free
    // before wake returns: the state is reached through a reference on this stack instead.
    auto keep = state;
    std::unique_lock lock(keep->mutex);
    keep->waiter.emplace(std::move(handler));
    keep->waiter_executor.emplace(ex);
    // An event or the close may have happened since try_recv.
    if (!keep->queue.empty() || keep->senders == 0) keep->wake(lock);
  };
  std::optional<TaskEvent> received =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<TaskEvent>)>(
          std::move(initiation), asio::use_awaitable);
  co_return received;
}

std::optional<TaskEvent> EventReceiver::recv_blocking() {
  std::unique_lock lock(m_state->mutex);
  m_state->cv.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
  if (m_state->queue.empty()) return std::nullopt;
  auto event = std::move(m_state->queue.front());
  m_state->queue.pop_front();
  return event;
}

std::optional<TaskEvent> EventReceiver::try_recv() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->queue.empty()) return std::nullopt;
  auto event = std::move(m_state->queue.front());
  m_state->queue.pop_front();
  return event;
}

bool EventReceiver::is_finished() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->queue.empty() && m_state->senders == 0;
}

std::pair<EventSender, EventReceiver> event_channel() {
  auto state = std::make_shared<EventChannelState>();
  return {EventSender(state), EventReceiver(state)};
}

// ---- cancel token ----

using CancelHandler = asio::any_completion_handler<void()>;

namespace {

// Whether the context a waiter resumes on still takes work. A cancel may come from a thread
// outside the runtime (a stop signal's, say) while the runtime shuts down or after it is
// gone; once the context shuts its services down, nothing more is posted into it.
class WaiterDoor : public asio::execution_context::service {
 public:
  using key_type = WaiterDoor;
  static inline asio::execution_context::id id;

  struct State {
    std::mutex mutex;
    bool open = true;
  };

  explicit WaiterDoor(asio::execution_context& context)
      : asio::execution_context::service(context), m_state(std::make_shared<State>()) {}

  const std::shared_ptr<State>& state() const { return m_state; }

 private:
  void shutdown() override {
    std::lock_guard lock(m_state->mutex);
    m_state->open = false;
  }

  std::shared_ptr<State> m_state;
};

}  // namespace

struct CancelState {
  mutable std::shared_mutex lock;
  bool value = false;
  std::uint64_t changes = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::mutex waiters_mutex;
  struct Waiter {
    std::uint64_t id;
    CancelHandler handler;
    asio::any_io_executor executor;
    std::shared_ptr<WaiterDoor::State> door;
  };
  std::vector<Waiter> waiters;
  std::uint64_t next_waiter_id = 0;

  ~CancelState() {
    for (auto& w : waiters) {
      std::lock_guard door(w.door->mutex);
      if (!w.door->open) park(std::move(w));
    }
  }

  // Resume a waiter on its own executor while its context still runs; the door's lock keeps
  // the context from shutting down during the post.
  static void hand_back(Waiter w) {
    std::lock_guard door(w.door->mutex);
    if (w.door->open) {
      asio::post(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
      return;
    }
    park(std::move(w));
  }

  // A waiter whose context is gone is kept, never run nor destroyed: its handler and executor
  // would unwind into the context that is gone. Reachable, so that no leak is reported.
  static void park(Waiter w) {
    static auto* parked = new std::pair<std::mutex, std::vector<Waiter>>();
    std::lock_guard lock(parked->first);
    parked->second.push_back(std::move(w));
  }

  void wake_all() {
    std::vector<Waiter> woken;
    {
      std::lock_guard g(waiters_mutex);
      woken.swap(waiters);
    }
    for (auto& w : woken) hand_back(std::move(w));
  }

  // Complete one waiter early because its operation was cancelled; nothing
  // when it was woken already.
  void wake_one(std::uint64_t id) {
    std::optional<Waiter> taken;
    {
      std::lock_guard g(waiters_mutex);
      for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (it->id == id) {
          taken.emplace(std::move(*it));
          waiters.erase(it);
          break;
        }
      }
    }
    if (taken) hand_back(std::move(*taken));
  }
};

CancelToken::CancelToken() : m_state(std::make_shared<CancelState>()), m_has_sender(true), m_has_receiver(true) {
  m_state->senders = 1;
  m_state->receivers = 1;
}

CancelToken::CancelToken(const CancelToken& other)
    : m_state(other.m_state), m_has_sender(other.m_has_sender), m_has_receiver(other.m_has_receiver) {
  std::unique_lock g(m_state->lock);
  if (m_has_sender) ++m_state->senders;
  if (m_has_receiver) ++m_state->receivers;
}

CancelToken& CancelToken::operator=(const CancelToken& other) {
  if (this != &other) {
    CancelToken copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CancelToken::CancelToken(CancelToken&& other) noexcept
    : m_state(std::move(other.m_state)), m_has_sender(other.m_has_sender), m_has_receiver(other.m_has_receiver) {
  other.m_has_sender = other.m_has_receiver = false;
}

CancelToken& CancelToken::operator=(CancelToken&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
    m_has_sender = other.m_has_sender;
    m_has_receiver = other.m_has_receiver;
    other.m_has_sender = other.m_has_receiver = false;
  }
  return *this;
}

CancelToken::~CancelToken() { release(); }

void CancelToken::release() {
  // The sending side goes first, then the receiving side.
  drop_sender();
  drop_receiver();
  m_state.reset();
}

void CancelToken::drop_sender() {
  if (!m_state || !m_has_sender) return;
  m_has_sender = false;
  bool last;
  {
    std::unique_lock g(m_state->lock);
    last = --m_state->senders == 0;
  }
  if (last) m_state->wake_all();
}

void CancelToken::drop_receiver() {
  if (!m_state || !m_has_receiver) return;
  m_has_receiver = false;
  std::unique_lock g(m_state->lock);
  --m_state->receivers;
}

bool CancelToken::is_cancelled() const {
  if (!m_state) return false;
  std::shared_lock g(m_state->lock);
  return m_state->value;
}

void CancelToken::cancel() const {
  if (!m_state) return;
  {
    std::unique_lock g(m_state->lock);
    if (m_state->receivers == 0) return;
    m_state->value = true;
    ++m_state->changes;
  }
  m_state->wake_all();
}

asio::awaitable<void> CancelToken::wait_until_cancelled() const {
  std::shared_ptr<CancelState> state = m_state;  // a private copy keeps the value alive while waiting
  if (!state) co_return;
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    bool done;
    {
      std::shared_lock g(state->lock);
      done = state->value || state->senders == 0;
    }
    if (done) co_return;
    auto initiation = [state, ex](auto handler) {
      // Looked up here, on the waiter's own executor, while its context surely runs.
      auto door = asio::use_service<WaiterDoor>(asio::query(ex, asio::execution::context)).state();
      bool now;
      {
        std::lock_guard w(state->waiters_mutex);
        std::shared_lock g(state->lock);
        now = state->value || state->senders == 0;
        if (!now) {
          // A race such as `child_exit || wait_until_cancelled()` cancels the
          // loser and waits for it; without this the wait would never end.
          // The type-erased handler puts its own hook into the caller's slot
          // and hands out a slot of its own; ours goes there.
          CancelHandler erased(std::move(handler));
          auto slot = asio::get_associated_cancellation_slot(erased);
          std::uint64_t id = ++state->next_waiter_id;
          if (slot.is_connected()) slot.assign([state, id](asio::cancellation_type) {
              // Waking may free this hook (it lives in the handler); hold the state on the stack.
              auto keep = state;
              keep->wake_one(id);
            });
          state->waiters.push_back({id, std::move(erased), ex, std::move(door)});
        }
      }
      if (now) asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
  }
}

// ---- task context ----

TaskContext::TaskContext(std::optional<EventSender> tx) : task_id(next_task_id()), events(std::move(tx)) {}

TaskContext::TaskContext(Subtask, const TaskContext& parent)
    : cancel(parent.cancel), task_id(next_task_id()), events(parent.events) {}

TaskContext::TaskContext(Clone, const TaskContext& other)
    : cancel(other.cancel), task_id(other.task_id), events(other.events) {}

TaskContext TaskContext::clone() const { return TaskContext(Clone{}, *this); }

TaskContext::~TaskContext() {
  // The sender goes first so that the last context closes the channel before
  // the token's sides are released.
  events.reset();
}

TaskContext TaskContext::subtask() const { return TaskContext(Subtask{}, *this); }

void TaskContext::started(TaskKind kind, std::string title) const {
  emit_task_started(task_id, events, kind, std::move(title));
}
void TaskContext::status(std::string text) const { emit_task_status(task_id, events, std::move(text)); }
void TaskContext::log(LogLevel level, std::string text) const {
  emit_task_log(task_id, events, level, std::move(text));
}
void TaskContext::child_line(LogLevel level, std::string text) const {
  if (events) events->send(task_event::Log{task_id, level, std::move(text), true});
}
void TaskContext::progress(std::uint64_t done, std::optional<std::uint64_t> total) const {
  if (events) events->send(task_event::Progress{task_id, done, total});
}
void TaskContext::finished(TaskOutcome outcome) const { emit_task_finished(task_id, events, std::move(outcome)); }

void emit_task_started(std::uint64_t id, const std::optional<EventSender>& tx, TaskKind kind, std::string title) {
  if (tx) tx->send(task_event::Started{id, kind, std::move(title)});
}
void emit_task_status(std::uint64_t id, const std::optional<EventSender>& tx, std::string text) {
  if (tx) tx->send(task_event::Status{id, std::move(text)});
}
void emit_task_status_str(std::uint64_t id, const std::optional<EventSender>& tx, std::string_view text) {
  if (tx) tx->send(task_event::Status{id, std::string(text)});
}
void emit_task_log(std::uint64_t id, const std::optional<EventSender>& tx, LogLevel level, std::string text) {
  if (tx) tx->send(task_event::Log{id, level, std::move(text)});
}
void emit_task_log_str(std::uint64_t id, const std::optional<EventSender>& tx, LogLevel level,
                       std::string_view text) {
  if (tx) tx->send(task_event::Log{id, level, std::string(text)});
}
void emit_task_finished(std::uint64_t id, const std::optional<EventSender>& tx, TaskOutcome outcome) {
  if (tx) tx->send(task_event::Finished{id, std::move(outcome)});
}

TaskOutcome outcome_of_failure(const TaskContext& ctx, const Error& error) {
  if (ctx.is_cancelled()) return TaskOutcome::cancelled();
  return TaskOutcome::failed(error.full());
}

}  // namespace kivo
