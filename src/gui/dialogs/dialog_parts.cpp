/*
 * Builds the bordered setting row, relabels buttons, and holds a disclosure row in a fixed place
 * while the row itself is replaced.
 */
#include "gui/dialogs/dialog_parts.hpp"

#include <string>

#include "gui/ui/box.hpp"

namespace kivo::gui {

Box* build_setting_row(TextLabel* label, QWidget* control, int min_height, int padding_y) {
  auto* row = new Box(Box::Direction::row, BoxStyle{.top_border = Slot::border});
  row->set_spread(true);
  row->set_centred(true);
  row->set_padding(0, padding_y, 0, padding_y);
  row->set_gap(12);
  row->setMinimumHeight(min_height);
  row->add(label);
  row->add(control);
  return row;
}

void set_button_label(Box* button, std::string_view text) {
  // Takes the first label found among the button's descendants; a button without one is left as it
  // is.
  if (auto* label = button->findChild<TextLabel*>()) label->set_text(std::string(text));
}

}  // namespace kivo::gui

#include "gui/dialogs/config_modal_frame.hpp"

namespace kivo::gui {

DisclosureSlot::DisclosureSlot(std::string id, std::function<void()> on_click)
    : m_id(std::move(id)), m_on_click(std::move(on_click)), m_holder(new Box(Box::Direction::column, BoxStyle{})) {}

bool DisclosureSlot::sync(std::string_view label, bool open) {
  // A first call with open = false still builds the row, since none exists yet. Later a new label
  // alone changes nothing.
  if (m_row != nullptr && open == m_open) return false;
  if (m_row != nullptr) {
    m_row->hide();
    // Deferred because the row's own click may have led here.
    m_row->deleteLater();
  }
  m_open = open;
  // The handler is copied, not moved, so the next rebuild has it too.
  m_row = build_config_disclosure_row(m_id, label, open, m_on_click);
  m_holder->add(m_row);
  return true;
}

}  // namespace kivo::gui
