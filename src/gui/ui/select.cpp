/*
 * Shows a value in a trigger box and keeps a popup of option rows in step with what the caller
 * passes to sync. The select never opens itself: a click only runs the toggle callback, and the
 * owner answers with a sync that carries the new open flag. An open popup exists exactly while
 * m_host is set; m_rows and m_labels describe its content and are cleared with it. The popup is
 * not a child of the select when a layer is given, so place_popup has to follow the select's moves
 * and resizes.
 */
#include "gui/ui/select.hpp"

#include <algorithm>

#include <QEvent>
#include <QScrollArea>
#include <QVariantAnimation>

#include "gui/ui/animation.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/popup_host.hpp"
#include "gui/ui/theme_style.hpp"

namespace kivo::gui {

namespace {
// Measured from the select's top: with a 30 px trigger this leaves a 4 px gap.
constexpr int k_popup_offset = 34;
constexpr int k_popup_max_height = 240;
}  // namespace

Select::Select(std::string_view id, int width, bool right_align, OverlayLayer* popup_layer, QWidget* parent)
    : QWidget(parent), m_width(width), m_right_align(right_align), m_layer(popup_layer) {
  setFixedWidth(width);
  setFixedHeight(30);
  m_trigger = new Box(Box::Direction::row, BoxStyle{.fill = Slot::background,
                                                    .hover_fill = Slot::accent,
                                                    .border = Slot::input_border,
                                                    .text = Slot::foreground,
                                                    .radius = 4,
                                                    .pressed_opacity = 0.88f},
                      this);
  set_element_id(m_trigger, id);
  set_stops_press(m_trigger);
  m_trigger->setGeometry(0, 0, width, 30);
  m_trigger->set_padding(10, 0, 10, 0);
  m_trigger->set_gap(8);
  m_trigger->set_centred(true);
  m_value = new TextLabel({}, 13);
  m_value->set_clipped(true);
  m_trigger->add(m_value, 1);
  m_trigger->add(build_icon(Icon::chevron_down, 14, Slot::secondary_text));
  m_trigger->set_on_click([] {});
  setProperty("open", false);
  // The select watches its own events, so that eventFilter can move an open popup along.
  installEventFilter(this);
}

void Select::set_on_toggle(std::function<void()> on_toggle) { m_trigger->set_on_click(std::move(on_toggle)); }

QWidget* Select::popup_panel() const { return m_host ? m_host->panel() : nullptr; }

void Select::sync(std::string_view value, bool open, std::string_view option_name,
                  const std::vector<SelectOption>& options) {
  m_value->set_text(std::string(value));
  BoxStyle style = m_trigger->style();
  style.border = open ? Slot::ring : Slot::input_border;
  m_trigger->set_style(style);
  setProperty("open", open);
  if (!open) return close_popup();
  std::vector<std::string> labels;
  for (const auto& o : options) labels.push_back(o.label);
  // Equal labels also mean an equal number of rows, which the loop below relies on when it indexes
  // m_rows.
  if (m_host == nullptr || labels != m_labels) {
    // Close first: close_popup clears m_labels, so the new labels must be stored after it.
    close_popup();
    m_labels = labels;
    open_popup(option_name, options);
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    m_rows[i]->set_selected(options[i].selected);
    // Callbacks are renewed on each sync, even when the rows are kept, because they may have
    // changed while the labels did not. An option without a callback gets an empty one.
    m_rows[i]->set_on_click(options[i].on_click ? options[i].on_click : [] {});
  }
}

void Select::open_popup(std::string_view option_name, const std::vector<SelectOption>& options) {
  Box* panel = build_dropdown_panel("select-popup-menu", m_width);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  m_rows.clear();
  for (std::size_t i = 0; i < options.size(); ++i) {
    OptionRow* row = build_dropdown_option(option_name, i, options[i].label, options[i].selected);
    column->addWidget(row);
    m_rows.push_back(row);
  }
  // Beyond 240 px the rows scroll.
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_transparent_content(scroll, list);
  list->setAutoFillBackground(false);
  panel->add(scroll, 1);
  QWidget* parent = m_layer != nullptr ? static_cast<QWidget*>(m_layer) : window();
  m_host = new PopupHost(panel, "select-popup-anim", k_select_popup_ms, parent);
  const int content = list->sizeHint().height() + 8 + 2;
  // Kept on the host so that place_popup can run again later without the list.
  m_host->setProperty("content_height", content);
  // Place the popup before it is shown, so that it does not first appear elsewhere.
  place_popup();
  m_host->show();
  m_host->raise();
}

void Select::place_popup() {
  if (m_host == nullptr) return;
  QWidget* parent = m_host->parentWidget();
  const QRect me = rect_in(this, parent);
  // Rows of 200 px give a content height of 210 and a popup of 210 px; rows of 300 px give 310,
  // which is cut to 240.
  const int height = std::min(k_popup_max_height, m_host->property("content_height").toInt());
  // The popup is at least as wide as the select and grows when its panel needs more.
  const int width = std::max(m_width, m_host->panel()->minimumSizeHint().width());
  // QRect::right() is left + width - 1, hence the + 1. A select at 100 with width 120 ends at 220,
  // so a right-aligned popup of 150 px starts at 70.
  const int x = m_right_align ? me.right() + 1 - width : me.left();
  m_host->place(QPoint(x, me.top() + k_popup_offset), QSize(width, height));
}

void Select::close_popup() {
  if (m_host == nullptr) return;
  m_host->hide();
  // Deletion waits for the event loop, since a row's own click callback may lead here and the row
  // must outlive that call. m_host is cleared at once, so is_open() is already false.
  m_host->deleteLater();
  m_host = nullptr;
  m_rows.clear();
  m_labels.clear();
}

bool Select::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) place_popup();
  return QWidget::eventFilter(watched, event);
}

Select* build_select(std::string_view id, int width, std::string_view value, bool open, bool right_align,
                     std::string_view option_name, const std::vector<SelectOption>& options, OverlayLayer* popup_layer) {
  auto* select = new Select(id, width, right_align, popup_layer);
  select->sync(value, open, option_name, options);
  return select;
}

}  // namespace kivo::gui
