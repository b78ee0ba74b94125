// The window's retained views under load, offscreen: one sync() of the toolkit gallery (every
// builder re-reading its state), painting a log list that holds 2000 lines (only the visible
// rows are drawn, so it costs what a short one costs) and one that holds a line of a mebibyte
// (only what its row shows is shaped), the evaluation pane set to and painting a result of
// 20,000 lines or of one line of a mebibyte (only the lines and pieces in view are drawn), and a
// burst of 10,000 notify() calls, which must end in exactly one sync.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>

#include "gui/views/pages/debug_page.hpp"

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

// The evaluation pane holding a long result in its scroll area at the pane's size: setting the
// text and laying it out, and one paint of the view. The arguments: a size, and 0 for pretty JSON
// of that many members, one per line, or 1 for one line of that many bytes (a JSON.stringify of
// the game's state).
std::string long_result(const benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  if (state.range(1) == 1) {
    std::string text = "\"{";
    while (text.size() < size) text += "\\\"member\\\":\\\"a value of the game state\\\",";
    return text + "}\"";
  }
  std::string text = "{\n";
  for (std::size_t i = 0; i < size; ++i) text += "  \"member" + std::to_string(i) + "\": \"a value of the game state\",\n";
  return text + "}";
}

void BM_EvalTextSet(benchmark::State& state) {
  const std::string a = long_result(state);
  const std::string b = a + " ";
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  auto* text = new pages::PlainText(12, Slot::foreground);
  scroll.setWidget(text);
  scroll.resize(520, 220);
  scroll.show();
  QApplication::processEvents();
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    text->set_text(flip ? a : b);
    QApplication::processEvents();
  }
}

void BM_EvalTextPaint(benchmark::State& state) {
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  auto* text = new pages::PlainText(12, Slot::foreground);
  scroll.setWidget(text);
  scroll.resize(520, 220);
  text->set_text(long_result(state));
  scroll.show();
  QApplication::processEvents();
  scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  QPixmap target(scroll.size());
  for (auto _ : state) scroll.render(&target);
}

void BM_LogListLongLinePaint(benchmark::State& state) {
  auto model = std::make_shared<LogListView>(Locale::en_us);
  std::string line;
  while (line.size() < static_cast<std::size_t>(state.range(0))) line += state.range(1) ? "路径 /home/user/游戏 " : "npm warn deprecated package ";
  model->push_line({line, 1, LogLevel::info});
  for (int i = 0; i < 20; ++i) model->push_line({"short " + std::to_string(i), 1, LogLevel::info});
  LogListWidget widget(model);
  widget.resize(1100, 150);
  widget.show();
  QApplication::processEvents();
  QPixmap target(widget.size());
  for (auto _ : state) widget.render(&target);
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
BENCHMARK(BM_EvalTextSet)->Args({10, 0})->Args({20000, 0})->Args({1 << 20, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalTextPaint)->Args({10, 0})->Args({20000, 0})->Args({1 << 20, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogListLongLinePaint)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({1 << 14, 1})->Unit(benchmark::kMillisecond);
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
