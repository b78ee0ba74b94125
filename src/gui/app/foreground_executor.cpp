#include "gui/app/foreground_executor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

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

class QtExecutor final : public ForegroundExecutor {
 public:
  void post(std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // A queued call on the application object runs on its (the UI) thread, in posting order.
    QMetaObject::invokeMethod(app, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
  }
};

}  // namespace

std::unique_ptr<ForegroundExecutor> make_qt_executor() { return std::make_unique<QtExecutor>(); }

}  // namespace kivo::gui
