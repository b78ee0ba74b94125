#include "gui/ui/fonts.hpp"

#include <QApplication>

namespace kivo::gui {

QFont ui_font(int pixel_size, int weight) {
  QFont font = QApplication::font();
  font.setPixelSize(pixel_size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace kivo::gui
