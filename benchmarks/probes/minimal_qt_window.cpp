// The peer of the window's start-up benchmark: the least a Qt 6 Widgets program does to show a
// window of the main window's size (1160 × 740, centred), with its default background.

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Minimal Qt window");
  QRect bounds(0, 0, 1160, 740);
  if (QScreen* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  window.setGeometry(bounds);
  window.show();
  return app.exec();
}
