// The peer of the window's start-up benchmark: the least a Qt 6 Widgets program does to show a
// window of the main window's size (1160 × 740, centred), with its default background. With
// --text it also shows one line in English and Chinese, so the benchmark can tell the price of
// the font database and a CJK font, which any window with text pays, from the rest.

#include <cstring>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Minimal Qt window");
  QRect bounds(0, 0, 1160, 740);
  if (QScreen* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  window.setGeometry(bounds);
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QString::fromUtf8("Kivo Devtool · Kivo开发工具")), 0, Qt::AlignCenter);
  }
  window.show();
  return app.exec();
}
