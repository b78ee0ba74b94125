#include "gui/app/foreground_executor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace kivo::gui {

void QueueExecutor::post(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(fn));
}

std::size_t QueueExecutor::run_until_idle() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return ran;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    fn();
    ++ran;
  }
}

std::size_t QueueExecutor::pending() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

namespace {

// A call carried by an event: once posted, the event and the function in it belong to the UI
// thread, which runs and destroys them. (A queued functor call would be shared with the posting
// thread, which could end up destroying the function, and what it holds, after the UI thread ran it.)
QEvent::Type call_event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class CallEvent final : public QEvent {
 public:
  explicit CallEvent(std::function<void()> fn) : QEvent(call_event_type()), m_fn(std::move(fn)) {}
  void run() { m_fn(); }

 private:
  std::function<void()> m_fn;
};

// Runs the calls posted to it, on the thread it lives on, in posting order.
class CallReceiver final : public QObject {
 public:
  using QObject::QObject;
  bool event(QEvent* e) override {
    if (e->type() != call_event_type()) return QObject::event(e);
    static_cast<CallEvent*>(e)->run();
    return true;
  }
};

class QtExecutor final : public ForegroundExecutor {
 public:
  // Made on the UI thread; the receiver lives as long as the application, as the calls may.
  QtExecutor() {
    if (QCoreApplication* app = QCoreApplication::instance()) m_receiver = new CallReceiver(app);
  }
  void post(std::function<void()> fn) override {
    if (QCoreApplication::instance() == nullptr || m_receiver == nullptr) return;
    QCoreApplication::postEvent(m_receiver, new CallEvent(std::move(fn)));
  }

 private:
  CallReceiver* m_receiver = nullptr;  // the application's child, gone only with it
};

}  // namespace

std::unique_ptr<ForegroundExecutor> make_qt_executor() { return std::make_unique<QtExecutor>(); }

}  // namespace kivo::gui
