// The active task: begin, the event pump, cancel and the guarded clear.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "gui/app/devtool_app.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

// Events of one task wait here between the runtime and the UI thread. One UI
// call drains at most k_turn_budget of them and queues itself again for the
// rest, so a burst never makes one long turn and the window keeps painting.
//
// The pump and the hand-over of a completion run on one strand: between its
// receive and the push here the pump never yields, so once a completion is on
// the strand every event the task has sent is either queued here already or
// still in the channel, whence the completion takes it itself, in order.
struct TaskPump {
  TaskPump(boost::asio::io_context& context, EventReceiver rx)
      : strand(boost::asio::make_strand(context)), events_in(std::move(rx)) {}
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  EventReceiver events_in;  // read on the strand only
  std::mutex mutex;
  std::deque<TaskEvent> events;
  std::vector<std::function<void(DevtoolApp&)>> after;  // run once the events before them are applied
  bool drain_posted = false;
};

namespace {

constexpr std::size_t k_turn_budget = 512;

void drain_pump(std::shared_ptr<TaskPump> pump, std::shared_ptr<ForegroundExecutor> fg, std::weak_ptr<void> alive,
                DevtoolApp* app);

// Under the pump's lock: make sure a drain is on its way to the UI thread.
void post_drain_locked(const std::shared_ptr<TaskPump>& pump, const std::shared_ptr<ForegroundExecutor>& fg,
                       const std::weak_ptr<void>& alive, DevtoolApp* app) {
  if (pump->drain_posted) return;
  pump->drain_posted = true;
  fg->post([pump, fg, alive, app] { drain_pump(pump, fg, alive, app); });
}

void drain_pump(std::shared_ptr<TaskPump> pump, std::shared_ptr<ForegroundExecutor> fg, std::weak_ptr<void> alive,
                DevtoolApp* app) {
  std::vector<TaskEvent> turn;
  std::vector<std::function<void(DevtoolApp&)>> after;
  {
    std::lock_guard lock(pump->mutex);
    while (!pump->events.empty() && turn.size() < k_turn_budget) {
      turn.push_back(std::move(pump->events.front()));
      pump->events.pop_front();
    }
    pump->drain_posted = false;
    if (!pump->events.empty())
      post_drain_locked(pump, fg, alive, app);
    else
      after.swap(pump->after);
  }
  // The app may be gone; its events are dropped and the pump keeps draining.
  if (alive.expired()) return;
  for (auto& e : turn) app->apply_active_task_event(std::move(e));
  for (auto& fn : after) {
    if (alive.expired()) return;
    fn(*app);
  }
}

boost::asio::awaitable<void> pump_task_events(std::shared_ptr<TaskPump> pump, std::shared_ptr<ForegroundExecutor> fg,
                                              std::weak_ptr<void> alive, DevtoolApp* app) {
  for (;;) {
    auto next = co_await pump->events_in.recv();
    if (!next) break;
    std::lock_guard lock(pump->mutex);
    pump->events.push_back(std::move(*next));
    while (auto more = pump->events_in.try_recv()) pump->events.push_back(std::move(*more));
    post_drain_locked(pump, fg, alive, app);
  }
}

}  // namespace

TaskContext DevtoolApp::begin_active_task(std::string title) {
  if (active_task_cancel) {
    CancelToken old = std::move(*active_task_cancel);
    active_task_cancel.reset();
    old.cancel();
  }
  auto [tx, rx] = event_channel();
  TaskContext ctx(std::move(tx));
  active_task_cancel = ctx.cancel;
  m_active_task_id = ctx.task_id;
  active_task_label = title;
  active_task_progress.reset();
  status_text = std::move(title);
  status_is_error = false;
  notify();
  spawn_task_pump(ctx.task_id, std::move(rx));
  return ctx;
}

void DevtoolApp::spawn_task_pump(std::uint64_t task_id, EventReceiver events) {
  std::erase_if(m_task_pumps, [](const auto& entry) { return entry.second.expired(); });
  auto pump = std::make_shared<TaskPump>(m_services.runtime.context(), std::move(events));
  m_task_pumps[task_id] = pump;
  boost::asio::co_spawn(pump->strand, pump_task_events(pump, m_services.foreground, m_alive, this),
                        boost::asio::detached);
}

void DevtoolApp::after_task_events(std::uint64_t task_id, std::function<void(DevtoolApp&)> fn) {
  const auto found = m_task_pumps.find(task_id);
  std::shared_ptr<TaskPump> pump = found != m_task_pumps.end() ? found->second.lock() : nullptr;
  if (!pump) {
    // The pump has ended and applied everything its task sent.
    fn(*this);
    return;
  }
  boost::asio::post(pump->strand, [pump, fn = std::move(fn), fg = m_services.foreground, alive = std::weak_ptr<void>(m_alive),
                                   app = this]() mutable {
    std::lock_guard lock(pump->mutex);
    while (auto more = pump->events_in.try_recv()) pump->events.push_back(std::move(*more));
    pump->after.push_back(std::move(fn));
    post_drain_locked(pump, fg, alive, app);
  });
}

std::weak_ptr<const void> DevtoolApp::task_pump(std::uint64_t task_id) const {
  const auto found = m_task_pumps.find(task_id);
  if (found == m_task_pumps.end()) return {};
  return found->second;
}

void DevtoolApp::clear_active_task(std::uint64_t task_id) {
  // A task that a newer one replaced leaves its successor alone.
  if (m_active_task_id != task_id) return;
  m_active_task_id.reset();
  active_task_cancel.reset();
  active_task_label.reset();
  active_task_progress.reset();
  notify();
}

void DevtoolApp::apply_active_task_event(TaskEvent event) {
  if (auto* s = std::get_if<task_event::Status>(&event)) {
    active_task_label = s->text;
  } else if (auto* p = std::get_if<task_event::Progress>(&event)) {
    active_task_progress = TaskProgress{p->done, p->total};
  } else if (auto* l = std::get_if<task_event::Log>(&event)) {
    status_text = l->text;
    status_is_error = l->level == LogLevel::error;
    log_list->push_task_line({l->text, l->task_id, l->level});
  }
  tasks.apply(std::move(event));
  notify();
}

void DevtoolApp::on_cancel_task_click() {
  if (!active_task_cancel) {
    notify();
    return;
  }
  CancelToken token = std::move(*active_task_cancel);
  active_task_cancel.reset();
  token.cancel();
  log_line(LogLevel::warn, "Cancellation requested...");
}

}  // namespace kivo::gui
