#include "gui/window/start_up.hpp"

#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "gui/app/app_texts.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/app/foreground_executor.hpp"
#include "gui/base/platform.hpp"
#include "gui/theme.hpp"
#include "gui/ui/text_input_view.hpp"
#include "gui/ui/window_widgets.hpp"
#include "gui/window/main_window.hpp"
#include "service/settings.hpp"

namespace kivo::gui {

namespace {

// Runs `done` once: in the event-loop turn after the window's first paint, when that frame has
// been handed to the screen, or after a second in any case (a window that is never exposed).
class AfterFirstFrame : public QObject {
 public:
  static constexpr int k_latest_ms = 1000;
  AfterFirstFrame(QWidget& window, std::function<void()> done) : QObject(&window), m_done(std::move(done)) {
    window.installEventFilter(this);
    QTimer::singleShot(k_latest_ms, this, [this] { fire(); });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_painted) {
      m_painted = true;
      QTimer::singleShot(0, this, [this] { fire(); });
    }
    return false;
  }

 private:
  void fire() {
    if (!m_done) return;
    std::exchange(m_done, nullptr)();
  }
  std::function<void()> m_done;
  bool m_painted = false;
};

}  // namespace

WindowSession::~WindowSession() {
  window.reset();
  app.reset();
}

std::unique_ptr<WindowSession> open_main_window(Runtime& runtime) {
  const DevtoolGlobalConfig settings = load_global_config();
  auto appearance = make_palette_appearance();
  // The theme exists before any window, then follows the new window's appearance.
  set_current_theme(Theme::from_setting(settings.theme, appearance->appearance(nullptr)));
  if (!text_input_key_bindings_installed()) install_text_input_key_bindings();

  auto session = std::make_unique<WindowSession>();
  session->window = std::make_unique<MainWindow>();
  MainWindow& window = *session->window;
  window.setWindowTitle(qstr(gui::tr(texts::window_title, settings.locale)));
  QRect bounds(0, 0, MainWindow::k_width, MainWindow::k_height);
  if (QScreen* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  window.setGeometry(bounds);
  set_current_theme(Theme::from_setting(settings.theme, appearance->appearance(&window)));

  session->foreground = make_qt_executor();
  session->launcher = make_system_launcher();
  session->folder_picker = make_dialog_folder_picker(&window);
  // The probes of Node.js, the package managers and the editors start child processes: they wait
  // until the first frame is on the screen.
  session->app = std::make_unique<DevtoolApp>(AppServices{runtime, session->foreground, *session->launcher,
                                                          *session->folder_picker, nullptr,
                                                          StartProbes::when_released});
  DevtoolApp& app = *session->app;
  window.attach(app);
  window.set_on_close([&app] { app.shutdown_on_quit(); });
  // The quit hook runs again when the application quits; after a close it finds nothing to stop.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &window,
                   [&app] { app.shutdown_on_quit(); });
  new AfterFirstFrame(window, [&app] { app.release_probes(); });
  window.show();
  window.raise();
  window.activateWindow();
  return session;
}

}  // namespace kivo::gui
