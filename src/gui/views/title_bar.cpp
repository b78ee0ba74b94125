/*
 * Builds the window's title row and tab bar, and opens, fills, places and closes the project menu.
 * Neither row keeps application state: clicks go to `DevtoolApp` handlers, and `sync()` copies
 * settings, project, active page and `open_popup` back into the widgets, so it must run after any
 * of these change. The menu follows the same path: `sync_menu()` compares `open_popup` with the
 * project menu's value, then creates the menu if needed, fills its rows and places it, in that
 * order. The menu lives in the popup layer rather than in the bar, so the bar places it again
 * whenever it moves or resizes.
 */
#include "gui/views/title_bar.hpp"

#include <algorithm>

#include <png.h>

#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSysInfo>
#include <QWindow>

#include "gui/app/app_texts.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/app/recent_projects.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/popup_host.hpp"
#include "gui/ui/theme_style.hpp"
#include "gui/ui/window_widgets.hpp"
#include "service/project/project_files.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

namespace {

constexpr int k_menu_anim_ms = 110;
// Measured from the top of the picker's group, not from its bottom. The group is 31 px high (28
// for the button, 3 of padding) and sits at y = 5 in the 36 px bar, so the menu starts at 38, 2 px
// under the bar.
constexpr int k_menu_offset = 33;
constexpr int k_menu_max_height = 360;

// `png` decoded by libpng (the library Qt's own PNG reader uses): any QImageReader, even one
// told the format, first lists every image-format plug-in installed, a cost the window's
// first frame would pay for one 32 × 32 picture. Null when the data does not decode.
QImage decode_png(const std::vector<std::uint8_t>& png) {
  // libpng needs the struct zeroed, with its version set, before the first read call.
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&header, png.data(), png.size()) == 0) return {};
  // Format_ARGB32 holds each pixel as one 32-bit value, so its byte order follows the host's.
  header.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  QImage image(static_cast<int>(header.width), static_cast<int>(header.height), QImage::Format_ARGB32);
  // A null image means `png_image_finish_read` is not reached, so the state allocated by the begin
  // call has to be freed here; after a failed finish the extra free does nothing. The row stride
  // is counted in components, which equals bytes for these 8-bit formats: a 32 px row is 128. No
  // background colour is passed because the format keeps alpha.
  if (image.isNull() ||
      png_image_finish_read(&header, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr) == 0) {
    png_image_free(&header);
    return {};
  }
  return image;
}

// The logo image, drawn at 16 × 16; nothing when the data does not decode.
class Logo : public QWidget {
 public:
  // Decoding happens once, here, so a repaint just scales the stored image and the PNG bytes are
  // not needed afterwards.
  explicit Logo(const std::vector<std::uint8_t>& png) : m_image(decode_png(png)) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), m_image);
  }

 private:
  QImage m_image;
};

// The last named part of `p`, found by walking backwards. A trailing slash yields an empty last
// component, which is skipped: "/work/demo/" gives "demo". A bare "/" or an empty path gives an
// empty string, which callers must replace with a fallback.
std::string last_component(const fs::path& p) {
  for (auto it = p.end(); it != p.begin();) {
    --it;
    std::string s = it->string();
    if (!s.empty() && s != "/") return s;
  }
  return {};
}

// Wraps `child` so that it stands `bottom` px above the lower edge when the group is aligned to
// the bottom of the bar. The fixed size policy keeps the group at its content's size.
QWidget* padded_bottom(QWidget* child, int bottom) {
  auto* group = new QWidget;
  auto* layout = new QHBoxLayout(group);
  layout->setContentsMargins(0, 0, 0, bottom);
  layout->addWidget(child);
  group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return group;
}

}  // namespace

// ---- title row

TitleRow::TitleRow(DevtoolApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  setObjectName("window-title-row");
  setFixedHeight(32);
  auto* row = new QHBoxLayout(this);
  // The 1 px bottom margin keeps the children off the last pixel row, where `paintEvent` draws the
  // border.
  row->setContentsMargins(0, 0, 0, 1);
  row->setSpacing(0);
  // Both spacers have the same width so that the title stays centred in the window, even if the
  // system buttons stand on one side only.
  m_left_spacer = new QWidget;
  m_left_spacer->setFixedWidth(74);
  m_right_spacer = new QWidget;
  m_right_spacer->setFixedWidth(74);
  auto* group = new QWidget;
  auto* centre = new QHBoxLayout(group);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->setSpacing(6);
  centre->addStretch(1);
  centre->addWidget(new Logo(*app.logo_image));
  m_title = new TextLabel({}, 13, 700, Slot::foreground);
  centre->addWidget(m_title);
  centre->addStretch(1);
  row->addWidget(m_left_spacer);
  row->addWidget(group, 1);
  row->addWidget(m_right_spacer);
  sync();
}

// Has to run again when full screen is entered or left, not just when the locale changes. A hidden
// spacer takes no room in the layout, so the centre group then spans the whole row.
void TitleRow::sync() {
  m_title->set_text(std::string(gui::tr(texts::window_title, m_app.settings.locale)));
  // Room for the system's window buttons, except in full screen.
  const bool full_screen = window()->isFullScreen();
  m_left_spacer->setVisible(!full_screen);
  m_right_spacer->setVisible(!full_screen);
}

void TitleRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme_color(Slot::background));
  p.fillRect(QRect(0, height() - 1, width(), 1), theme_color(Slot::border));
}

void TitleRow::mousePressEvent(QMouseEvent* event) {
  // The row is the window's drag area.
  if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
    window()->windowHandle()->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

// ---- entries

std::string picker_title(const DevtoolApp& app) {
  if (app.project.info && app.project.info->index.window_title) return *app.project.info->index.window_title;
  if (const fs::path* dir = app.project_dir()) {
    std::string name = last_component(*dir);
    if (!name.empty()) return name;
  }
  return std::string(gui::tr(texts::select_project, app.settings.locale));
}

// Keeps the order of the settings list. The open project's title comes from the state in memory,
// so its row and the picker show the same text and its index summary is not read again. For the
// others a missing summary or title falls back to the folder name, then to the whole path, so a
// root path still has a title.
std::vector<RecentProjectEntry> recent_project_entries(const DevtoolApp& app) {
  std::vector<RecentProjectEntry> out;
  for (const fs::path& p : app.settings.recent_projects) {
    RecentProjectEntry e;
    e.path = p;
    if (const fs::path* dir = app.project_dir(); dir && same_project_path(p, *dir)) {
      e.title = picker_title(app);
      e.is_current = true;
    } else {
      auto summary = read_project_index_summary(p);
      if (summary && summary->window_title)
        e.title = *summary->window_title;
      else if (auto name = last_component(p); !name.empty())
        e.title = name;
      else
        e.title = p.string();
    }
    out.push_back(std::move(e));
  }
  return out;
}

// ---- tab bar

TabBar::TabBar(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent)
    : QWidget(parent), m_app(app), m_popup_layer(popup_layer) {
  setObjectName("tab-bar");
  setFixedHeight(36);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(8);

  m_picker = new Box(Box::Direction::row,
                     BoxStyle{.hover_fill = Slot::accent, .text = Slot::foreground, .hover_text = Slot::accent_foreground,
                              .radius = 4});
  set_element_id(m_picker, "btn-project-picker");
  set_stops_press(m_picker);
  m_picker->setFixedHeight(28);
  m_picker->set_padding(8, 0, 8, 0);
  m_picker->set_gap(6);
  m_picker->set_centred(true);
  m_picker->add(build_icon(Icon::folder, 14, Slot::secondary_text));
  m_picker_title = new TextLabel({}, 13, 500);
  m_picker_title->set_clipped(true);
  m_picker->add(m_picker_title);
  m_picker->add(build_icon(Icon::chevron_down, 14, Slot::secondary_text));
  m_picker->set_on_click([this] { m_app.on_project_picker_toggle(); });
  m_picker_group = padded_bottom(m_picker, 3);
  row->addWidget(m_picker_group, 0, Qt::AlignBottom);

  auto* tabs = new QWidget;
  auto* tab_row = new QHBoxLayout(tabs);
  tab_row->setContentsMargins(0, 0, 0, 0);
  tab_row->setSpacing(2);
  // Display order: Development, Debug, Engine, Package.
  const ActivePage order[] = {ActivePage::development, ActivePage::debug, ActivePage::engine, ActivePage::package};
  // `i` is the display position while `page` is the enum value; the two need not agree. The lambda
  // captures `page` by value because the loop variable is gone when a click arrives.
  for (std::size_t i = 0; i < std::size(order); ++i) {
    ActivePage page = order[i];
    m_tabs[i] = new TopTab(static_cast<std::uint64_t>(page), [this, page] { m_app.on_top_tab_click(page); });
    tab_row->addWidget(m_tabs[i], 0, Qt::AlignBottom);
  }
  tab_row->addStretch(1);
  row->addWidget(tabs, 1, Qt::AlignBottom);

  m_settings = new Box(Box::Direction::row, BoxStyle{.hover_fill = Slot::accent, .text = Slot::foreground,
                                                      .hover_text = Slot::accent_foreground, .radius = 4});
  set_element_id(m_settings, "btn-open-settings");
  m_settings->setFixedHeight(28);
  m_settings->set_padding(8, 0, 8, 0);
  m_settings->set_gap(5);
  m_settings->set_centred(true);
  m_settings->add(build_icon(Icon::settings, 14, Slot::secondary_text));
  m_settings_label = new TextLabel({}, 13);
  m_settings->add(m_settings_label);
  m_settings->set_on_click([this] { m_app.on_open_settings_click(); });
  row->addWidget(padded_bottom(m_settings, 3), 0, Qt::AlignBottom);
  // Must stay last: `sync()` uses the picker, the tabs and the settings label without null checks.
  sync();
}

void TabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme_color(Slot::muted));
  // The bottom rule; the active tab, drawn above it, covers it where it stands.
  p.fillRect(QRect(0, height() - 1, width(), 1), theme_color(Slot::border));
}

void TabBar::sync() {
  const Locale locale = m_app.settings.locale;
  const bool menu_open = m_app.open_popup == popup::project_menu;
  BoxStyle picker = m_picker->style();
  picker.fill = menu_open ? std::optional(Slot::accent) : std::nullopt;
  m_picker->set_style(picker);
  m_picker->setProperty("selected", menu_open);
  const std::string title = picker_title(m_app);
  m_picker_title->set_text(title);
  // The font must match the one given to `m_picker_title`, or the measured width would not fit the
  // drawn text. The label is as wide as its title up to 160 px: a title of 90 px gets 90, one of
  // 220 px gets 160 and is clipped.
  const int natural = QFontMetrics(ui_font(13, 500)).horizontalAdvance(qstr(title));
  m_picker_title->setFixedWidth(std::min(160, natural));

  // Labels are matched to tabs by position, so this list must keep the order used in the
  // constructor. The active state goes by each tab's key property instead and does not depend on
  // position.
  const Text labels[] = {texts::tab_development, texts::tab_debug, texts::tab_engine, texts::tab_package};
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    m_tabs[i]->set_label(std::string(gui::tr(labels[i], locale)));
    m_tabs[i]->set_active(m_tabs[i]->property(k_key_property).toULongLong() ==
                          static_cast<std::uint64_t>(m_app.active_page));
  }
  m_settings_label->set_text(std::string(gui::tr(texts::settings, locale)));
  sync_menu();
}

// Safe to repeat: an open menu is kept and refreshed, and closing a closed one does nothing.
// Filling comes before placing because the menu's height is taken from its rows.
void TabBar::sync_menu() {
  const bool open = m_app.open_popup == popup::project_menu;
  if (!open) {
    close_menu();
    return;
  }
  if (m_menu == nullptr) open_menu();
  fill_menu_rows();
  place_menu();
}

void TabBar::open_menu() {
  Box* panel = build_dropdown_panel("popover-project-menu", 320);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_menu_rows = new Box(Box::Direction::column, BoxStyle{});
  m_menu_rows->set_gap(2);
  set_transparent_content(scroll, m_menu_rows);
  panel->add(scroll, 1);
  m_menu = new PopupHost(panel, "popover-project-anim", k_menu_anim_ms, m_popup_layer);
  m_menu_keys.clear();
  // The new rows box is empty, so the filled flag is reset to make `fill_menu_rows()` build the
  // rows even if the entries match those of the last opening.
  m_menu_filled = false;
  m_menu->show();
  m_menu->raise();
}

void TabBar::close_menu() {
  if (m_menu == nullptr) return;
  // Closing removes the menu at once, without an animation.
  m_menu->hide();
  // Deletion waits for the event loop because a click on a row inside the menu can lead here, and
  // that row must outlive its own handler. The pointers are cleared at once, so `place_menu()`
  // returns early and the next opening builds a new menu.
  m_menu->deleteLater();
  m_menu = nullptr;
  m_menu_rows = nullptr;
  m_menu_keys.clear();
}

namespace {

// `label` is an output: it receives the new, still empty label, which the caller fills with
// translated text. The row owns the label, so the pointer is good only as long as the row.
Box* menu_action_row(std::string_view id, Icon icon, TextLabel*& label, std::function<void()> on_click) {
  auto* row = new Box(Box::Direction::row, BoxStyle{.hover_fill = Slot::accent, .text = Slot::popover_foreground,
                                                    .hover_text = Slot::accent_foreground, .radius = 3});
  set_element_id(row, id);
  row->setFixedHeight(30);
  row->set_padding(8, 0, 8, 0);
  row->set_gap(8);
  row->set_centred(true);
  row->add(build_icon(icon, 14, Slot::secondary_text));
  label = new TextLabel({}, 13);
  row->add(label, 1);
  row->set_on_click(std::move(on_click));
  return row;
}

}  // namespace

void TabBar::fill_menu_rows() {
  const Locale locale = m_app.settings.locale;
  // The entries are gathered at each sync while the menu is open, before the comparison, so a
  // changed project title or index summary is noticed too. The locale is compared separately
  // because the entries do not carry the translated captions.
  auto entries = recent_project_entries(m_app);
  // Rows keep their identity while the entries stay the same, so a click survives a sync.
  if (m_menu_filled && entries == m_menu_keys && locale == m_menu_locale) return;
  m_menu_filled = true;
  m_menu_keys = entries;
  m_menu_locale = locale;
  QLayoutItem* item;
  // `takeAt` hands over the layout item but not its widget, so each is released on its own. The
  // widget's deletion is deferred because its click handler may be what caused this refill; the
  // closing stretch has no widget.
  while ((item = m_menu_rows->box_layout()->takeAt(0)) != nullptr) {
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
  m_menu_rows->add(build_dropdown_section_label(gui::tr(texts::recent_projects, locale)));
  if (entries.empty()) {
    auto* dash = new TextLabel("-", 12, 400, Slot::secondary_text);
    dash->setContentsMargins(8, 6, 8, 6);
    dash->setFixedHeight(dash->sizeHint().height());
    m_menu_rows->add(dash);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    BoxStyle style{.hover_fill = Slot::accent, .text = Slot::popover_foreground, .hover_text = Slot::accent_foreground,
                   .radius = 3};
    if (e.is_current) style.fill = Slot::accent;
    auto* row = new Box(Box::Direction::row, style);
    set_element_id(row, "recent-proj-item", i);
    row->setProperty("selected", e.is_current);
    row->set_padding(8, 6, 8, 6);
    row->set_gap(10);
    row->set_centred(true);
    auto* column = new QWidget;
    auto* text = new QVBoxLayout(column);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    auto* title = new TextLabel(e.title, 13, 500);
    title->set_clipped(true);
    text->addWidget(title);
    auto* path = new TextLabel(e.path.string(), 11, 400, Slot::secondary_text);
    path->set_clipped(true);
    text->addWidget(path);
    column->setMinimumWidth(0);
    row->add(column, 1);
    if (e.is_current) {
      row->add(build_icon(Icon::check, 14, Slot::secondary_text));
    } else {
      // The path is captured by value since `entries` ends with this call and `m_menu_keys` is
      // replaced at the next refill. The open project's row has a check mark in this place, so it
      // offers no removal.
      auto* remove = new RemoveButton([this, p = e.path] { m_app.on_recent_project_remove_click(p); });
      set_element_id(remove, "recent-proj-remove", i);
      row->add(remove);
    }
    row->set_on_click([this, p = e.path] { m_app.on_recent_project_click(p); });
    m_menu_rows->add(row);
  }
  m_menu_rows->add(build_dropdown_separator());
  m_menu_rows->add(menu_action_row("menu-new-project", Icon::plus, m_new_label, [this] { m_app.on_new_project_click(); }));
  m_new_label->set_text(std::string(gui::tr(texts::new_project, locale)));
  m_menu_rows->add(menu_action_row("menu-open-project", Icon::folder_open, m_open_label,
                                   [this] { m_app.on_open_existing_project_click(); }));
  m_open_label->set_text(std::string(gui::tr(texts::open_existing_project, locale)));
  // Takes up spare height at the bottom, so the rows keep their own height when the scroll area
  // stretches the box.
  m_menu_rows->box_layout()->addStretch(1);
  // Rows added to a shown menu would only appear at the next turn; show them now so the menu's size counts them.
  for (int i = 0; i < m_menu_rows->box_layout()->count(); ++i)
    if (QWidget* row = m_menu_rows->box_layout()->itemAt(i)->widget()) row->show();
}

void TabBar::place_menu() {
  if (m_menu == nullptr) return;
  // The picker's rectangle is converted to the popup layer's coordinates, since the menu is placed
  // there and not in the bar.
  const QRect group = rect_in(m_picker_group, m_popup_layer);
  m_menu_rows->adjustSize();
  const int content = m_menu_rows->sizeHint().height() + 8 + 2;
  // Titles and paths are cut to the panel, which is only wider than 320 px if its fixed rows need it.
  const int width = std::max(320, m_menu->panel()->minimumSizeHint().width());
  // The height follows the rows up to the cap: rows of 200 px give a 210 px menu, while rows of
  // 500 px give 360 and the scroll area takes the rest.
  m_menu->place(QPoint(group.left(), group.top() + k_menu_offset), QSize(width, std::min(k_menu_max_height, content)));
}

void TabBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_menu();
}

// A move without a resize also shifts the picker within the popup layer, so an open menu has to be
// placed again here as well.
void TabBar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  place_menu();
}

}  // namespace kivo::gui
