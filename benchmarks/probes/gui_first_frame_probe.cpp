// Opens the main window as the program does (offscreen) and, at its first
// painted frame, prints the time since the process started and the resident
// memory, then quits. The start-up benchmark runs it as a child process.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "gui/window/main_window.hpp"
#include "gui/window/start_up.hpp"
#include "service/util/runtime.hpp"

namespace {

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_seen) {
      m_seen = true;
      // The frame is painted once this event has been handled; report at the next turn.
      QTimer::singleShot(0, [] {
        std::printf("frame rss_kb=%ld\n", resident_kb());
        std::fflush(stdout);
        QCoreApplication::quit();
      });
    }
    return false;
  }

 private:
  bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
  kivo::Runtime runtime;
  QApplication app(argc, argv);
  auto session = kivo::gui::open_main_window(runtime);
  FirstPaint probe;
  session->window->installEventFilter(&probe);
  app.exec();
  std::_Exit(0);
}
