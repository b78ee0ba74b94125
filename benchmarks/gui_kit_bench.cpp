// The window's retained views under load, offscreen: one sync() of the toolkit gallery (every
// builder re-reading its state), painting a log list that holds 2000 lines (only the visible
// rows are drawn, so it costs what a short one costs), and a burst of 10,000 notify() calls,
// which must end in exactly one sync.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QPixmap>

#include "gui/app/entity.hpp"
#include "gui/app/foreground_executor.hpp"
#include "gui/ui/log_list.hpp"
#include "support/gallery.hpp"

namespace {

using namespace kivo;
using namespace kivo::gui;

void BM_GallerySyncUnchanged(benchmark::State& state) {
  kivo::test::Gallery gallery({.select_open = false});
  gallery.window()->show();
  QApplication::processEvents();
  for (auto _ : state) gallery.sync();
}

void BM_GallerySyncLocaleSwitch(benchmark::State& state) {
  kivo::test::Gallery gallery({.select_open = false});
  gallery.window()->show();
  QApplication::processEvents();
  bool zh = true;
  for (auto _ : state) {
    zh = !zh;
    gallery.state().locale = zh ? Locale::zh_cn : Locale::en_us;
    gallery.state().compress = zh;
    gallery.sync();
  }
}

void BM_GallerySyncAndPaint(benchmark::State& state) {
  kivo::test::Gallery gallery({.select_open = true});
  gallery.window()->show();
  QApplication::processEvents();
  QPixmap target(gallery.window()->size());
  for (auto _ : state) {
    gallery.sync();
    gallery.window()->render(&target);
  }
}

void BM_LogListPaint(benchmark::State& state) {
  auto model = std::make_shared<LogListView>(Locale::en_us);
  for (int i = 0; i < state.range(0); ++i)
    model->push_line({"Downloaded chunk " + std::to_string(i) + " of the engine archive", 1,
                      static_cast<LogLevel>(i % 4)});
  LogListWidget widget(model);
  widget.resize(1100, 150);  // the drawer's size
  widget.show();
  QApplication::processEvents();
  QPixmap target(widget.size());
  for (auto _ : state) {
    model->push_line({"one more line", 1, LogLevel::info});  // keeps the cap busy at 2000
    widget.render(&target);
  }
  state.counters["rows_painted"] = static_cast<double>(widget.painted_range().second - widget.painted_range().first);
}

void BM_NotifyBurst10000(benchmark::State& state) {
  auto executor = make_qt_executor();
  Entity entity(*executor);
  std::uint64_t syncs = 0;
  entity.add_sync([&] { ++syncs; });
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) entity.notify();
    QApplication::processEvents();
  }
  if (syncs != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("a burst did not end in one sync");
  state.counters["syncs_per_burst"] = static_cast<double>(syncs) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_GallerySyncUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GallerySyncLocaleSwitch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GallerySyncAndPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogListPaint)->Arg(10)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotifyBurst10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
