// The active task: begin, the event pump, cancel and the guarded clear.

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "gui/app/devtool_app.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

namespace {

// Events of one task wait here between the runtime and the UI thread. One UI
// call drains at most k_turn_budget of them and queues itself again for the
// rest, so a burst never makes one long turn and the window keeps painting.
constexpr std::size_t k_turn_budget = 512;

struct PumpQueue {
  std::mutex mutex;
  std::deque<TaskEvent> events;
  bool drain_posted = false;
};

void drain_pump(std::shared_ptr<PumpQueue> queue, std::shared_ptr<ForegroundExecutor> fg, std::weak_ptr<void> alive,
                DevtoolApp* app) {
  std::vector<TaskEvent> turn;
  {
    std::lock_guard lock(queue->mutex);
    while (!queue->events.empty() && turn.size() < k_turn_budget) {
      turn.push_back(std::move(queue->events.front()));
      queue->events.pop_front();
    }
    if (queue->events.empty())
      queue->drain_posted = false;
    else
      fg->post([queue, fg, alive, app] { drain_pump(queue, fg, alive, app); });
  }
  // The app may be gone; its events are dropped and the pump keeps draining.
  if (alive.expired()) return;
  for (auto& e : turn) app->apply_active_task_event(std::move(e));
}

boost::asio::awaitable<void> pump_task_events(EventReceiver events, std::shared_ptr<ForegroundExecutor> fg,
                                              std::weak_ptr<void> alive, DevtoolApp* app) {
  auto queue = std::make_shared<PumpQueue>();
  for (;;) {
    auto next = co_await events.recv();
    if (!next) break;
    std::lock_guard lock(queue->mutex);
    queue->events.push_back(std::move(*next));
    while (auto more = events.try_recv()) queue->events.push_back(std::move(*more));
    if (!queue->drain_posted) {
      queue->drain_posted = true;
      fg->post([queue, fg, alive, app] { drain_pump(queue, fg, alive, app); });
    }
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
  spawn_task_pump(std::move(rx));
  return ctx;
}

void DevtoolApp::spawn_task_pump(EventReceiver events) {
  boost::asio::co_spawn(m_services.runtime.context(),
                        pump_task_events(std::move(events), m_services.foreground, m_alive, this),
                        boost::asio::detached);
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
