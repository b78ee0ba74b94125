#pragma once

// Fonts of the window: the application's family at the pixel sizes and weights the looks name.

#include <QFont>

namespace kivo::gui {

// The UI font at `pixel_size` with `weight` (400 regular, 500 medium, 600 semibold).
QFont ui_font(int pixel_size, int weight = 400);

}  // namespace kivo::gui
