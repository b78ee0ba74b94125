/*
 * Shows a split button that opens the project in a detected tool, with a menu for choosing
 * another. Clicks only report to the app; sync() then reads the app's tools, selection, locale and
 * open popup and brings the button and menu in line with them. While the menu is open, sync()
 * builds the panel if needed, fills its rows and places it again at its final size. The row column
 * belongs to the popover's panel, so the pointer to it is dropped as soon as the popover closes.
 */
#include "gui/views/pages/tool_launcher.hpp"

#include <algorithm>

#include <QScrollArea>

#include "gui/app/devtool_app.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/theme_style.hpp"
#include "gui/views/pages/page_models.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/page_texts.hpp"

namespace kivo::gui::pages {

namespace {
// Measured from the launcher's top: the button is 32 px high, so the menu starts 4 px below it.
constexpr int k_menu_offset = 36;
constexpr int k_menu_min_width = 210;
constexpr int k_menu_max_height = 380;
}  // namespace

ToolLauncher::ToolLauncher(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent)
    : QWidget(parent), m_app(app) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_main = new SplitPart(SplitPart::Side::left);
  set_element_id(m_main, "btn-open-editor-main");
  m_main->setFixedHeight(32);
  m_main->set_padding(11, 0, 11, 0);
  m_main->set_gap(6);
  m_main->set_centred(true);
  m_label = new TextLabel({}, 13, 500);
  m_main->add(m_label);
  row->addWidget(m_main);

  m_toggle = new SplitPart(SplitPart::Side::right);
  set_element_id(m_toggle, "btn-open-editor-menu");
  set_stops_press(m_toggle);
  m_toggle->setFixedSize(28, 32);
  m_toggle->set_style(BoxStyle{.fill = Slot::secondary, .hover_fill = Slot::secondary_hover,
                               .text = Slot::secondary_foreground, .radius = 4, .pressed_opacity = 0.84f});
  m_toggle->set_left_border(Slot::border);
  m_toggle->box_layout()->addWidget(build_icon(Icon::chevron_down, 14, Slot::secondary_foreground), 0,
                                    Qt::AlignCenter);
  // Does not open the menu itself: the app changes its popup state, and sync() follows it.
  m_toggle->set_click([this] { m_app.on_editor_menu_toggle(); });
  row->addWidget(m_toggle);

  m_popover = std::make_unique<AnchoredPopover>(popup_layer, this, "popover-editor-anim", k_menu_offset);
  // Needs m_rows, which is set only while the menu is open; place() returns before asking for a
  // size when it is closed. A row column of 150x100 gives 210x110, and one of 240x500 gives
  // 262x380 and scrolls.
  m_popover->set_size_function([this] {
    m_rows->adjustSize();
    const int width = std::max(k_menu_min_width, m_rows->sizeHint().width() + 8 + 2 + 12);
    return QSize(width, std::min(k_menu_max_height, m_rows->sizeHint().height() + 8 + 2));
  });
  // Must come last, since it uses the label, both halves and the popover.
  sync();
}

// Defined here, where AnchoredPopover is a complete type, as unique_ptr needs to delete it.
// Destroying the popover also closes an open menu.
ToolLauncher::~ToolLauncher() = default;

QWidget* ToolLauncher::menu() const { return m_popover->panel(); }

void ToolLauncher::sync() {
  const Locale locale = m_app.settings.locale;
  // Points into the app's tool list, so it is used only within this call and not stored.
  const DetectedTool* tool = effective_tool(m_app.detected_tools, m_app.selected_tool_id);
  m_label->set_text(tool_launcher_label(m_app.detected_tools, m_app.selected_tool_id, locale));
  const int icon = static_cast<int>(tool_icon(tool));
  // The icon is rebuilt only when its kind changes. It goes in at position 0, ahead of the label.
  if (icon != m_icon_kind) {
    delete m_icon;
    // Without a colour of its own the icon follows the button's text colour.
    m_icon = new IconWidget(static_cast<Icon>(icon), 14, std::nullopt);
    m_main->box_layout()->insertWidget(0, m_icon);
    m_icon_kind = icon;
  }
  if (tool != nullptr) {
    m_main->set_style(BoxStyle{.fill = Slot::secondary, .hover_fill = Slot::secondary_hover,
                               .text = Slot::secondary_foreground, .radius = 4, .pressed_opacity = 0.84f});
    // The handler captures no tool, so it stays valid when the selection changes and needs setting
    // only once.
    if (!m_main->is_clickable()) m_main->set_click([this] { m_app.on_open_in_editor_click(); });
  } else {
    // Without a tool the button has no hover fill and no click, and its text is muted.
    m_main->set_style(BoxStyle{.fill = Slot::secondary, .text = Slot::muted_foreground, .radius = 4});
    if (m_main->is_clickable()) m_main->set_click(nullptr);
  }

  // Leaving the Development page closes the menu even while the app still names it as the open
  // popup.
  const bool open = m_app.open_popup == popup::editor_menu && m_app.active_page == ActivePage::development;
  if (!open) {
    m_popover->close();
    m_rows = nullptr;
    m_menu_filled = false;
    return;
  }
  // Opening places a new panel while its rows are still empty, so it has to be placed again after
  // filling.
  m_popover->open([this] { return build_menu(); });
  fill_menu();
  m_popover->place();
}

QWidget* ToolLauncher::build_menu() {
  Box* panel = build_dropdown_panel("popover-editor-menu", k_menu_min_width);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_rows = new Box(Box::Direction::column, BoxStyle{});
  m_rows->set_gap(2);
  set_transparent_content(scroll, m_rows);
  panel->add(scroll, 1);
  // A new column is empty, so it must be filled even when the tools are the same as last time.
  m_menu_filled = false;
  return panel;
}

void ToolLauncher::fill_menu() {
  const Locale locale = m_app.settings.locale;
  const DetectedTool* effective = effective_tool(m_app.detected_tools, m_app.selected_tool_id);
  // The mark follows the effective tool, not the stored choice, so it agrees with the button's
  // label when the chosen tool is no longer detected.
  const std::string selected = effective != nullptr ? effective->id : std::string();
  // The rows keep their identity while the tools, the mark and the language stay.
  if (m_menu_filled && m_menu_tools == m_app.detected_tools && m_menu_selected == selected &&
      m_menu_locale == locale)
    return;
  m_menu_filled = true;
  // A copy, not a reference: the next call compares it with the app's list, which may have changed
  // by then.
  m_menu_tools = m_app.detected_tools;
  m_menu_selected = selected;
  m_menu_locale = locale;
  // Everything goes but the column's trailing stretch, which keeps the rows packed at the top.
  while (m_rows->box_layout()->count() > 1) {
    // takeAt() hands over the layout item, but deleting that does not delete its widget. The
    // widget goes later, so a refill started from a row's own click does not destroy the row while
    // its handler runs.
    QLayoutItem* item = m_rows->box_layout()->takeAt(0);
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
  const auto groups = tool_groups(m_app.detected_tools, locale);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Separators stand between groups, so none comes before the first.
    if (g > 0) m_rows->add(build_dropdown_separator());
    m_rows->add(build_dropdown_section_label(groups[g].caption));
    for (const auto& [index, tool] : groups[g].tools) {
      OptionRow* row = build_dropdown_option("editor-opt", index, tool.label, tool.id == selected);
      // Copies the id, because groups is gone by the time the row is clicked.
      row->set_on_click([this, id = tool.id] { m_app.on_editor_option_click(id); });
      m_rows->add(row);
    }
  }
  if (groups.empty()) {
    auto* none = new TextLabel(std::string(gui::tr(texts::pages::no_tool, locale)), 12, 400, Slot::secondary_text);
    none->setContentsMargins(8, 6, 8, 6);
    // Set after the margins, so that the size hint includes them.
    none->setFixedHeight(none->sizeHint().height());
    m_rows->add(none);
  }
  // The re-detect row closes the menu even when no tool was found, so detection can still be
  // started from here.
  m_rows->add(build_dropdown_separator());
  OptionRow* redetect = build_dropdown_option("editor-opt-redetect", 0, gui::tr(texts::pages::redetect, locale), false);
  set_element_id(redetect, "editor-opt-redetect");
  // An invalid QVariant removes a dynamic property, so this row keeps its element id but no key.
  redetect->setProperty(k_key_property, QVariant());
  redetect->set_on_click([this] { m_app.on_redetect_editors_click(); });
  m_rows->add(redetect);
  // Rows added to a shown menu would appear only at the next turn; show them now so the size counts them.
  for (int i = 0; i < m_rows->box_layout()->count(); ++i)
    if (QWidget* w = m_rows->box_layout()->itemAt(i)->widget()) w->show();
}

// The popover is not a child of the launcher and does not follow it by itself. With the menu
// closed, placing does nothing.
void ToolLauncher::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_popover->place();
}

void ToolLauncher::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  m_popover->place();
}

}  // namespace kivo::gui::pages
