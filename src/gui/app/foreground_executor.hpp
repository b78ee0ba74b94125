#pragma once

// Running work on the UI thread: background results come back through a ForegroundExecutor.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kivo::gui {

// Runs posted functions later on the UI thread, in the order they were posted.
class ForegroundExecutor {
 public:
  virtual ~ForegroundExecutor() = default;
  // Queue `fn` (from any thread); it runs at a later turn of the UI thread, never inside this call.
  virtual void post(std::function<void()> fn) = 0;
};

// The test form: a queue that the test drains itself.
class QueueExecutor final : public ForegroundExecutor {
 public:
  void post(std::function<void()> fn) override;
  // Run queued functions, and those they queue, until none is left; how many ran.
  std::size_t run_until_idle();
  // How many functions wait.
  std::size_t pending() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
};

// The Qt form: a queued call on the application object. A post after the application is gone
// is dropped.
std::unique_ptr<ForegroundExecutor> make_qt_executor();

// Post `fn(state)` to run only if `weak` still lives when its turn comes.
template <class T, class F>
void post_guarded(ForegroundExecutor& executor, std::weak_ptr<T> weak, F fn) {
  executor.post([weak = std::move(weak), fn = std::move(fn)]() mutable {
    if (auto state = weak.lock()) fn(*state);
  });
}

}  // namespace kivo::gui
