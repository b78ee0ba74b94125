#pragma once

// How widgets carry their element ids, keys and looks so that tests read them without pixels.

#include <cstdint>
#include <string>
#include <string_view>

#include <QColor>

#include "gui/theme.hpp"

class QWidget;

namespace kivo::gui {

// The dynamic property with a keyed element's key (an unsigned integer).
inline constexpr const char* k_key_property = "kivo_key";
// The dynamic property of widgets whose left press leaves an open popup open.
inline constexpr const char* k_stop_press_property = "kivo_stop_press";

// Name `widget` with the element id `id` (its objectName).
void set_element_id(QWidget* widget, std::string_view id);
// Name `widget` "name-N" and give it the key N.
void set_element_id(QWidget* widget, std::string_view name, std::uint64_t key);
// Mark `widget` (and so its children) as stopping the press that closes popups.
void set_stops_press(QWidget* widget, bool stops = true);
// True when `widget` or one of its ancestors stops the press.
bool stops_press(const QWidget* widget);

// The Qt colour of an HSLA colour.
QColor to_qcolor(const Hsla& colour);
// The colour of `slot` in the current theme.
QColor theme_color(Slot slot);
// Replace the application-wide theme and repaint every widget with it.
void apply_theme(const Theme& theme);

}  // namespace kivo::gui
