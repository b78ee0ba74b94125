/*
 * Stores ids, keys and press marks on widgets as Qt object names and dynamic properties, and
 * resolves theme slots to Qt colours at call time, so a repaint picks up a replaced theme.
 */
#include "gui/ui/element.hpp"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace kivo::gui {

void set_element_id(QWidget* widget, std::string_view id) {
  widget->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
}

void set_element_id(QWidget* widget, std::string_view name, std::uint64_t key) {
  set_element_id(widget, std::string(name) + "-" + std::to_string(key));
  widget->setProperty(k_key_property, QVariant::fromValue<qulonglong>(key));
}

void set_stops_press(QWidget* widget, bool stops) { widget->setProperty(k_stop_press_property, stops); }

bool stops_press(const QWidget* widget) {
  // The walk starts at the widget itself, so a mark on a panel covers everything nested in it; a
  // null widget gives false.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
    if (w->property(k_stop_press_property).toBool()) return true;
  return false;
}

QColor to_qcolor(const Hsla& c) {
  // QColor rejects components outside 0 to 1, so each is clamped first: a hue of 1.2 becomes 1.0,
  // it does not wrap to 0.2.
  return QColor::fromHslF(std::clamp(c.h, 0.0f, 1.0f), std::clamp(c.s, 0.0f, 1.0f), std::clamp(c.l, 0.0f, 1.0f),
                          std::clamp(c.a, 0.0f, 1.0f));
}

QColor theme_color(Slot slot) { return to_qcolor(current_theme().get(slot)); }

void apply_theme(const Theme& theme) {
  set_current_theme(theme);
  // Colours are resolved when painting, so a repaint is all a theme change needs.
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

}  // namespace kivo::gui
