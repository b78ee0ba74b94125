/*
 * Checks what the app does on quit: it cancels the active task, stops the debug session and then
 * the dev server, and waits for both stops before it returns. Fake services placed in the app's
 * two slots write to a shared log, whose order shows whether the stops overlapped. A second call
 * and a quit with nothing running must both have nothing left to do.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "gui/app/devtool_app.hpp"
#include "gui/support/app_harness.hpp"

namespace kivo::gui {
namespace {

using test::AppHarness;

// add() locks because the stops log from the runtime. The test reads entries without the lock, but
// only after shutdown_on_quit() has returned.
struct StopLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(e));
  }
};

// A stop that takes a while on the runtime, so the quit has to wait for it.
template <class Base>
class FakeService final : public Base {
 public:
  FakeService(StopLog& log, std::string name, bool fail = false) : m_log(log), m_name(std::move(name)), m_fail(fail) {}
  boost::asio::awaitable<void> stop() override {
    m_log.add(m_name + " begin");
    // The wait suspends the coroutine between its two log entries. If both services were stopped
    // at the same time, the second begin would land before the first end.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(30));
    co_await timer.async_wait(boost::asio::use_awaitable);
    m_log.add(m_name + " end");
    // Thrown after the end entry, so a failing stop still leaves a full pair in the log.
    if (m_fail) throw std::runtime_error("stop failed");
  }

 private:
  // Held by reference, so the log has to outlive the service.
  StopLog& m_log;
  std::string m_name;
  bool m_fail;
};

TEST(Quit, CancelsTaskThenStopsSessionThenServerOnce) {
  AppHarness h;
  auto& app = h.start();
  StopLog log;
  auto ctx = app.begin_active_task("Packaging project...");
  // The session is the one that fails, which shows that the server is still stopped after an error
  // in the step before it.
  app.debug.session = std::make_shared<FakeService<DebugSessionSlot>>(log, "session", true);
  app.dev_server = std::make_shared<FakeService<DevServerSlot>>(log, "server");
  app.debug.apply(debug_page_event::SessionStarted{6321, std::nullopt, std::nullopt});
  app.dev_server_status = DevServerStatus::running(6020);
  auto label = app.active_task_label;
  auto lines = h.log().size();
  // The label, the log length and both generations are noted before the quit, since the quit is
  // expected to leave them unchanged.
  auto gens = std::pair(app.debug.generation, app.dev_server_generation);

  app.shutdown_on_quit();
  EXPECT_TRUE(ctx.is_cancelled());
  EXPECT_EQ(log.entries, (std::vector<std::string>{"session begin", "session end", "server begin", "server end"}));
  EXPECT_EQ(app.debug.status, DebugStatus{}) << "a failed stop still resets the page";
  EXPECT_EQ(app.dev_server_status, DevServerStatus::stopped());
  EXPECT_FALSE(app.debug.session);
  EXPECT_FALSE(app.dev_server);
  EXPECT_FALSE(app.active_task_cancel);
  EXPECT_EQ(app.active_task_label, label) << "the label is left alone";
  EXPECT_EQ(h.log().size(), lines) << "nothing is logged";
  EXPECT_EQ(std::pair(app.debug.generation, app.dev_server_generation), gens);

  app.shutdown_on_quit();
  EXPECT_EQ(log.entries.size(), 4u) << "the second run finds nothing";
}

TEST(Quit, NothingRunningReturnsAtOnce) {
  AppHarness h;
  auto& app = h.start();
  auto before = app.notify_count();
  app.shutdown_on_quit();
  // With no task, session or server held, the quit does not even notify the views.
  EXPECT_EQ(app.notify_count(), before);
}

}  // namespace
}  // namespace kivo::gui
