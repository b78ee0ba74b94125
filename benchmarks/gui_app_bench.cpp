// The window's state under load: a burst of 100,000 task events drained into
// DevtoolApp on the UI queue, reporting the longest single UI turn (it must
// stay under a frame, 16 ms, so the window keeps painting during a burst), and
// the Debug page listing a node tree of thousands of nodes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QApplication>

#include "gui/app/devtool_app.hpp"
#include "gui/window/main_window.hpp"
#include "service/util/runtime.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kivo;
using namespace kivo::gui;

// A UI queue that times every job it runs.
class TimedQueue final : public ForegroundExecutor {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  std::size_t run_until_idle() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty()) return ran;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      auto start = std::chrono::steady_clock::now();
      job();
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
      ++ran;
    }
  }
  std::chrono::steady_clock::duration longest{};

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_jobs;
};

class NoLauncher final : public Launcher {
 public:
  Status open(const std::string&) override { return {}; }
  Status start(const process::Command&) override { return {}; }
};
class NoPicker final : public FolderPicker {
 public:
  void pick_folder(const std::string&, const std::optional<std::filesystem::path>&,
                   std::function<void(std::optional<std::filesystem::path>)>) override {}
};

void BM_TaskEventBurst(benchmark::State& state) {
  kivo::test::TempDir home;
  kivo::test::ScopedEnv env("HOME", home.path().c_str());
  kivo::test::ScopedEnv path("PATH", home.path().c_str());
  Runtime runtime(2);
  auto queue = std::make_shared<TimedQueue>();
  NoLauncher launcher;
  NoPicker picker;
  DevtoolApp app(AppServices{runtime, queue, launcher, picker});
  const std::uint64_t k_events = 100000;
  for (auto _ : state) {
    queue->longest = {};
    app.log_list->clear();
    auto ctx = app.begin_active_task("Burst");
    auto id = ctx.task_id;
    std::thread service([ctx = std::move(ctx), k_events]() mutable {
      ctx.started(TaskKind::engine_download, "Burst");
      for (std::uint64_t i = 0; i < k_events; ++i) {
        if (i % 4 == 0)
          ctx.log(LogLevel::info, "line");
        else
          ctx.progress(i, k_events);
      }
      ctx.finished(TaskOutcome::succeeded());
    });
    while (!(app.tasks.records.count(id) && app.tasks.records.at(id).outcome)) {
      queue->run_until_idle();
      std::this_thread::yield();
    }
    service.join();
    app.clear_active_task(id);
    state.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(queue->longest).count();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_events));
  while (app.pending_background() > 0) queue->run_until_idle();
}

BENCHMARK(BM_TaskEventBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// The main window on screen (offscreen) over the app's real state, with an empty home.
struct ShownWindow {
  // Qt's application, made once for the process before any widget.
  static bool start_qt() {
    static int argc = 3;
    static char arg0[] = "bench", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static QApplication* qt = new QApplication(argc, argv);
    return qt != nullptr;
  }
  ShownWindow() {
    window.resize(MainWindow::k_width, MainWindow::k_height);
    window.attach(app);
    window.show();
  }
  ~ShownWindow() {
    while (app.pending_background() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  bool qt_started = start_qt();  // first: every member below needs the application
  kivo::test::TempDir home;
  kivo::test::ScopedEnv env{"HOME", home.path().c_str()};
  kivo::test::ScopedEnv path{"PATH", home.path().c_str()};
  Runtime runtime{2};
  std::shared_ptr<ForegroundExecutor> fg = make_qt_executor();
  NoLauncher launcher;
  NoPicker picker;
  DevtoolApp app{AppServices{runtime, fg, launcher, picker}};
  MainWindow window;
};

// The same burst through the Qt event loop into the main window (offscreen): the
// longest turn of the loop, with the window's syncs.
void BM_TaskEventBurstIntoWindow(benchmark::State& state) {
  ShownWindow shown;
  DevtoolApp& app = shown.app;
  app.on_toggle_output_drawer_click();
  std::chrono::steady_clock::duration longest{};
  const std::uint64_t k_events = 100000;
  for (auto _ : state) {
    longest = {};
    auto ctx = app.begin_active_task("Burst");
    auto id = ctx.task_id;
    std::thread service([ctx = std::move(ctx), k_events]() mutable {
      ctx.started(TaskKind::engine_download, "Burst");
      for (std::uint64_t i = 0; i < k_events; ++i) {
        if (i % 4 == 0)
          ctx.log(LogLevel::info, "line");
        else
          ctx.progress(i, k_events);
      }
      ctx.finished(TaskOutcome::succeeded());
    });
    // One turn: the events posted before it (queued calls, the window's sync, paints).
    while (!(app.tasks.records.count(id) && app.tasks.records.at(id).outcome)) {
      auto start = std::chrono::steady_clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    service.join();
    app.clear_active_task(id);
    state.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(longest).count();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_events));
}

BENCHMARK(BM_TaskEventBurstIntoWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Debug page's node tree listing a scene of N nodes (one layer of N glyphs), from the
// tree's arrival to the window's next paint; each round lists other nodes, so every row is new.
void BM_NodeTreeShow(benchmark::State& state) {
  ShownWindow shown;
  DevtoolApp& app = shown.app;
  app.on_top_tab_click(ActivePage::debug);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  const auto nodes = static_cast<std::uint32_t>(state.range(0));
  std::uint32_t first = 10;
  for (auto _ : state) {
    EngineNode layer{2, "Layer", "text", true, {}};
    for (std::uint32_t i = 0; i < nodes; ++i) layer.children.push_back(EngineNode{first + i, "Glyph", "", true, {}});
    first += nodes;
    app.debug.apply(debug_page_event::NodeTree{EngineNode{1, "Stage", "", true, {layer}}});
    app.notify();
    // The sync, then the paint it asked for, then the removal of the rows it replaced.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

BENCHMARK(BM_NodeTreeShow)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
