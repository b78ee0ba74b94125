#pragma once

// Small pieces the dialogs share: a labelled setting row and a button's label.

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace kivo::gui {

class Box;
class TextLabel;

// A row at least `min_height` high with a 1 px top border: `label` at the start, `control` at the end.
Box* build_setting_row(TextLabel* label, QWidget* control, int min_height, int padding_y);
// Replace the text of a button built by build_button.
void set_button_label(Box* button, std::string_view text);

}  // namespace kivo::gui

namespace kivo::gui {

// The disclosure row of a configuration form, rebuilt when its open state flips.
class DisclosureSlot {
 public:
  // An empty holder; sync() puts the row in.
  DisclosureSlot(std::string id, std::function<void()> on_click);
  Box* holder() const { return m_holder; }
  // Show the row for `open`; true when it changed.
  bool sync(std::string_view label, bool open);

 private:
  std::string m_id;
  std::function<void()> m_on_click;
  Box* m_holder;
  QWidget* m_row = nullptr;
  bool m_open = false;
};

}  // namespace kivo::gui
