// The active task: begin, the event pump, cancel and the guarded clear.

#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "gui/app/devtool_app.hpp"
#include "service/util/runtime.hpp"

namespace kivo::gui {

namespace {

// Events handed to the UI thread in one queued call, so a burst does not turn
// into one call per event, and no single call runs for long.
constexpr std::size_t k_pump_batch = 256;

boost::asio::awaitable<void> pump_task_events(EventReceiver events, std::shared_ptr<ForegroundExecutor> fg,
                                              std::weak_ptr<void> alive, DevtoolApp* app) {
  for (;;) {
    auto first = co_await events.recv();
    if (!first) break;
    std::vector<TaskEvent> batch;
    batch.push_back(std::move(*first));
    while (batch.size() < k_pump_batch) {
      auto more = events.try_recv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    fg->post([batch = std::move(batch), alive, app]() mutable {
      // The app may be gone; its events are dropped and the pump keeps draining.
      if (alive.expired()) return;
      for (auto& e : batch) app->apply_active_task_event(std::move(e));
    });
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
