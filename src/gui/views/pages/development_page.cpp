/*
 * Builds the page that shows either a prompt to open or create a project, or the open project's
 * cards, and copies application state into it. A sync callback registered on the app's entity
 * drives everything: sync() creates the view it needs, fills in its texts and only then puts it on
 * the stack. The builders create widgets with empty texts and wire clicks to DevtoolApp, so a
 * translated text appears only after a sync. Clicks do not change the widgets directly; the
 * run-mode popover, for one, opens or closes when sync_run_button() compares the app's popup state
 * with the page.
 */
#include "gui/views/pages/development_page.hpp"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/runtime_config_actions.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/views/pages/environment_card.hpp"
#include "gui/views/pages/page_models.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/page_texts.hpp"
#include "gui/views/pages/tool_launcher.hpp"

namespace kivo::gui::pages {

namespace t = texts::pages;

namespace {

constexpr int k_popover_offset = 36;

// The label of a card header built by build_card_header.
TextLabel* header_title(Box* header) { return header->findChild<TextLabel*>(QString(), Qt::FindDirectChildrenOnly); }

// One row of the Schema card. The name is a text key, translated again on every project sync; the
// file name is shown as it stands, and the button string becomes the id of the row's generate
// button.
struct SchemaRow {
  Text name;
  const char* file;
  const char* button;
};
// The order matters: build_schema_card() picks the click handler by index, so entry 0 must stay
// the command schema and entry 1 the UI schema. Both loops over this table and the two member
// arrays are fixed at two entries.
constexpr SchemaRow k_schemas[] = {
    {t::scenario_commands, "commands.schema.json", "btn-gen-cmd-schema"},
    {t::game_ui, "ui.schema.json", "btn-gen-ui-schema"},
};

}  // namespace

DevelopmentPage::DevelopmentPage(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent)
    : QWidget(parent), m_app(app), m_popup_layer(popup_layer) {
  set_element_id(this, "page-development");
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  // The callback captures this, so the returned id is kept for the destructor to unregister. The
  // stack has to exist by now, because the direct sync() below adds the first view to it.
  m_sync_id = m_app.entity().add_sync([this] { sync(); });
  sync();
}

// Unregistering keeps the entity from calling into a destroyed page. The destructor is defined
// here rather than in the header because the header only forward-declares AnchoredPopover, and
// destroying the unique_ptr needs the complete type.
DevelopmentPage::~DevelopmentPage() { m_app.entity().remove_sync(m_sync_id); }

QWidget* DevelopmentPage::run_mode_popover() const { return m_run_popover ? m_run_popover->panel() : nullptr; }

// A view joins the stack in sync(), once its texts are set: the stack shows the first view it is
// given, and showing lays the view out at once, which with its texts still empty would measure
// every label twice.
void DevelopmentPage::ensure_empty_view() {
  if (m_empty != nullptr) return;
  m_empty = build_empty();
}

void DevelopmentPage::ensure_project_view() {
  if (m_project != nullptr) return;
  m_project = build_project();
  // Must follow build_project(), which creates m_run_split on the way through build_header(); the
  // popover uses that widget as its anchor. Since both are made in this one function, a non-null
  // m_project also means a non-null m_run_popover, which sync_run_button() relies on.
  m_run_popover = std::make_unique<AnchoredPopover>(m_popup_layer, m_run_split, "popover-run-mode-anim",
                                                    k_popover_offset);
}

void DevelopmentPage::show_view(QWidget* view) {
  // indexOf() returns -1 for a view that is not in the stack, so each view is added once and later
  // calls only switch between them. Adding also gives the view its parent, as the builders create
  // it without one.
  if (m_stack->indexOf(view) < 0) m_stack->addWidget(view);
  m_stack->setCurrentWidget(view);
}

QWidget* DevelopmentPage::build_empty() {
  auto* page = new QWidget;
  auto* centre = new QVBoxLayout(page);
  centre->setContentsMargins(0, 0, 0, 0);
  Box* card = build_card();
  card->setFixedWidth(380);
  card->set_padding(24, 24, 24, 24);
  card->set_gap(14);
  m_empty_title = new TextLabel({}, 16, 600, Slot::foreground);
  card->box_layout()->addWidget(m_empty_title, 0, Qt::AlignHCenter);
  auto* buttons = new Box(Box::Direction::row, BoxStyle{});
  buttons->set_gap(8);
  m_empty_open = build_button("empty-open-proj", "", ButtonVariant::primary, ButtonSize::medium);
  m_empty_open->set_on_click([this] { m_app.on_open_existing_project_click(); });
  m_empty_new = build_button("empty-new-proj", "", ButtonVariant::secondary, ButtonSize::medium);
  m_empty_new->set_on_click([this] { m_app.on_new_project_click(); });
  buttons->add(m_empty_open);
  buttons->add(m_empty_new);
  card->box_layout()->addWidget(buttons, 0, Qt::AlignHCenter);
  centre->addWidget(card, 0, Qt::AlignCenter);
  return page;
}

// Fills nearly all the members that sync_project() and sync_run_button() write to, so neither may
// run before it. The left column takes the spare width beside a right column fixed at 380, and the
// stretch at the end of each column keeps its cards at their natural height at the top.
QWidget* DevelopmentPage::build_project() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(with_bottom_rule(build_header(), 12, 12));
  auto* body = new QHBoxLayout;
  body->setSpacing(10);
  auto* left = new QVBoxLayout;
  left->setSpacing(10);
  left->addWidget(build_runtime_card());
  left->addWidget(build_assets_card());
  left->addStretch(1);
  body->addLayout(left, 1);
  auto* right_widget = new QWidget;
  right_widget->setFixedWidth(380);
  auto* right = new QVBoxLayout(right_widget);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(10);
  m_environment = new EnvironmentCard(m_app);
  right->addWidget(m_environment);
  right->addWidget(build_schema_card());
  right->addStretch(1);
  body->addWidget(right_widget, 0, Qt::AlignTop);
  column->addLayout(body, 1);
  return page;
}

QWidget* DevelopmentPage::build_header() {
  auto* header = new Box(Box::Direction::row, BoxStyle{});
  header->set_spread(true);
  header->set_gap(12);
  header->set_centred(true);

  auto* left = new Box(Box::Direction::column, BoxStyle{});
  left->set_gap(3);
  // A zero minimum together with the clipped title and path lets this column shrink under a long
  // project name or folder. The right-hand group has a fixed horizontal policy, so the text gives
  // way and the buttons keep their width.
  left->setMinimumWidth(0);
  m_title = new TextLabel({}, 20, 600, Slot::foreground);
  m_title->set_clipped(true);
  left->add(m_title);
  auto* path_row = new Box(Box::Direction::row, BoxStyle{});
  path_row->set_gap(6);
  path_row->set_centred(true);
  m_path = new TextLabel({}, 12, 400, Slot::secondary_text);
  m_path->set_clipped(true);
  path_row->add(m_path);
  m_folder_link = new Box(Box::Direction::row, BoxStyle{.hover_fill = Slot::accent, .text = Slot::secondary_text,
                                                        .hover_text = Slot::accent_foreground, .radius = 4,
                                                        .pressed_opacity = 0.84f});
  set_element_id(m_folder_link, "btn-open-project-folder");
  m_folder_link->setFixedHeight(22);
  m_folder_link->set_padding(6, 0, 6, 0);
  m_folder_link->set_gap(4);
  m_folder_link->set_centred(true);
  m_folder_link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_folder_link->add(build_icon(Icon::folder_open, 13, Slot::secondary_text));
  m_folder_label = new TextLabel({}, 12);
  m_folder_link->add(m_folder_label);
  m_folder_link->set_on_click([this] { m_app.on_open_project_folder_click(); });
  path_row->add(m_folder_link);
  // Takes up the rest of the row, so the folder link sits directly after the path instead of
  // drifting to the far edge.
  path_row->box_layout()->addStretch(1);
  left->add(path_row);
  header->add(left, 1);

  auto* right = new Box(Box::Direction::row, BoxStyle{});
  right->set_gap(8);
  right->set_centred(true);
  right->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  m_launcher = new ToolLauncher(m_app, m_popup_layer);
  right->add(m_launcher);

  // A plain container with no spacing, so that the two halves touch and look like one button. It
  // is also what the popover is anchored to, which lines the menu up with the whole button and not
  // just the chevron half.
  m_run_split = new QWidget;
  auto* split = new QHBoxLayout(m_run_split);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  m_run_main = new SplitPart(SplitPart::Side::left);
  set_element_id(m_run_main, "btn-run-main");
  m_run_main->setFixedHeight(32);
  m_run_main->set_padding(11, 0, 11, 0);
  m_run_main->set_gap(6);
  m_run_main->set_centred(true);
  m_run_label = new TextLabel({}, 13, 500);
  m_run_main->add(m_run_label);
  m_run_main->set_click([this] { m_app.on_run_main_click(); });
  split->addWidget(m_run_main);
  // Gets neither a chevron nor a click handler here. sync_run_button() adds both, since they
  // depend on whether a session is running; the icon of the main half is likewise left to it.
  m_run_mode = new SplitPart(SplitPart::Side::right);
  set_element_id(m_run_mode, "btn-run-mode-menu");
  m_run_mode->setFixedSize(28, 32);
  m_run_mode->set_left_border(Slot::border);
  split->addWidget(m_run_mode);
  right->add(m_run_split);
  header->add(right);
  return header;
}

QWidget* DevelopmentPage::build_runtime_card() {
  Box* card = build_card();
  m_runtime_edit = build_button("btn-config-edit", "", ButtonVariant::secondary, ButtonSize::small);
  m_runtime_edit->set_on_click([this] { open_runtime_config_dialog(m_app); });
  m_runtime_edit->set_on_click([this] { open_runtime_config_dialog(m_app); });
  Box* header = build_card_header("", m_runtime_edit);
  // The header was built with an empty title, so its label is looked up afterwards for
  // sync_project() to fill. Searching direct children only keeps the lookup from descending into
  // the button that shares the header.
  m_runtime_title = header_title(header);
  card->add(header);
  for (std::size_t i = 0; i < m_runtime_labels.size(); ++i) {
    Box* row = build_card_row();
    m_runtime_labels[i] = new TextLabel({}, 13, 400, Slot::secondary_text);
    row->add(m_runtime_labels[i]);
    m_runtime_values[i] = new TextLabel({}, 13, 400, Slot::foreground);
    m_runtime_values[i]->set_clipped(true);
    row->add(m_runtime_values[i]);
    card->add(row);
    // Row 4 is the framework row. It is remembered because it is the one row that gets hidden,
    // when the project has no framework value; the other four stay and show a dash instead.
    if (i == 4) m_framework_row = row;
  }
  return card;
}

QWidget* DevelopmentPage::build_assets_card() {
  Box* card = build_card();
  m_assets_recheck = build_button("btn-recheck-assets", "", ButtonVariant::secondary, ButtonSize::small);
  m_assets_recheck->set_on_click([this] { m_app.on_recheck_multires_assets_click(); });
  Box* header = build_card_header("", m_assets_recheck);
  m_assets_title = header_title(header);
  card->add(header);
  Box* row = build_card_row();
  auto* status = new Box(Box::Direction::row, BoxStyle{});
  status->set_gap(6);
  status->set_centred(true);
  m_assets_dot = new StatusIndicator("assets-dot");
  status->add(m_assets_dot);
  m_assets_text = new TextLabel({}, 12, 400, Slot::secondary_text);
  m_assets_text->set_clipped(true);
  status->add(m_assets_text);
  row->add(status);
  row->box_layout()->addStretch(1);
  card->add(row);
  return card;
}

QWidget* DevelopmentPage::build_schema_card() {
  Box* card = build_card();
  // This title is a literal and not a text key, so unlike the other card titles it is not kept for
  // sync_project() and stays the same in every language.
  card->add(build_card_header("Schema"));
  for (std::size_t i = 0; i < 2; ++i) {
    Box* row = build_card_row();
    row->setMinimumHeight(46);
    auto* text = new Box(Box::Direction::column, BoxStyle{});
    text->set_gap(2);
    m_schema_names[i] = new TextLabel({}, 13, 500, Slot::foreground);
    text->add(m_schema_names[i]);
    text->add(new TextLabel(k_schemas[i].file, 11, 400, Slot::secondary_text));
    row->add(text, 1);
    m_schema_buttons[i] = build_button(k_schemas[i].button, "", ButtonVariant::secondary, ButtonSize::small);
    if (i == 0) {
      m_schema_buttons[i]->set_on_click([this] { m_app.on_generate_command_schema_click(); });
    } else {
      m_schema_buttons[i]->set_on_click([this] { m_app.on_generate_ui_schema_click(); });
    }
    row->add(m_schema_buttons[i]);
    card->add(row);
  }
  return card;
}

// Called through the callback given to the popover's open(), so labels and the selected mark
// reflect the locale and run mode at that moment. While the popover stays open, sync_run_button()
// updates the rows in place.
QWidget* DevelopmentPage::build_run_menu() {
  Box* panel = build_dropdown_panel("popover-run-mode", 150);
  const Locale locale = m_app.settings.locale;
  OptionRow* desktop = build_dropdown_option("run-opt-desktop", 0, gui::tr(t::desktop_run, locale),
                                             m_app.run_mode == RunMode::desktop);
  set_element_id(desktop, "run-opt-desktop");
  // Setting an invalid QVariant removes a dynamic property, so the option carries its element id
  // but no key property.
  desktop->setProperty(k_key_property, QVariant());
  desktop->set_on_click([this] { m_app.on_run_option_desktop_click(); });
  OptionRow* browser = build_dropdown_option("run-opt-browser", 0, gui::tr(t::browser_run, locale),
                                             m_app.run_mode == RunMode::browser);
  // sync_run_button() tells the two rows apart by comparing the object name with this string, so
  // both places must change together.
  set_element_id(browser, "run-opt-browser");
  browser->setProperty(k_key_property, QVariant());
  browser->set_on_click([this] { m_app.on_run_option_browser_click(); });
  panel->add(desktop);
  panel->add(browser);
  return panel;
}

void DevelopmentPage::sync() {
  const Locale locale = m_app.settings.locale;
  const std::filesystem::path* dir = m_app.project_dir();
  // Each view is built when it is first shown: the project's view (five cards, a hundred
  // widgets) when a project is first open, so a start without one does not build, polish and
  // lay out what it does not show; the empty view when no project is, so a start that reopens
  // one does not measure a heading in a font that nothing else on its first frame uses.
  if (dir != nullptr) {
    ensure_project_view();
  } else {
    ensure_empty_view();
  }
  // Tests for the view and not for a missing project: once built, the empty view is retranslated
  // on every sync even while hidden. The project view differs, as its texts are refreshed only
  // while a project is open.
  if (m_empty != nullptr) {
    m_empty_title->set_text(std::string(gui::tr(t::select_project, locale)));
    set_label_text(m_empty_open, gui::tr(t::open_existing_project, locale));
    set_label_text(m_empty_new, gui::tr(t::new_project, locale));
  }
  // Runs even after the project has been closed, as long as its view exists. That pass finds no
  // project directory and so closes a run-mode popover that was still open.
  if (m_project != nullptr) sync_run_button();
  if (dir != nullptr) sync_project(*dir);
  show_view(dir != nullptr ? m_project : m_empty);
}

void DevelopmentPage::sync_project(const std::filesystem::path& dir) {
  const Locale locale = m_app.settings.locale;
  // Dereferenced unchecked, so the app must have filled in the project info by the time
  // project_dir() returns a directory.
  const ProjectInfo& info = *m_app.project.info;
  m_title->set_text(project_title(&info.index, dir));
  m_path->set_text(display_path(dir));
  m_folder_label->set_text(std::string(gui::tr(t::open_folder, locale)));
  m_launcher->sync();

  m_runtime_title->set_text(tr_format(t::runtime_config_title, locale, gui::tr(t::runtime_config, locale)));
  set_label_text(m_runtime_edit, gui::tr(t::edit, locale));
  const Text labels[] = {t::window_title, t::app_name, t::window_size, t::stage_size, t::framework};
  // Pointers into info, in the same order as the first four labels and rows. A missing entry falls
  // back to a dash: with no app name, row 1 reads "-". The fifth label has no partner here because
  // the framework value comes from a different part of info and is handled after the loop.
  const std::optional<std::string>* values[] = {&info.index.window_title, &info.index.app_name,
                                                &info.index.initial_surface_size, &info.index.stage_size};
  for (std::size_t i = 0; i < 4; ++i) {
    m_runtime_labels[i]->set_text(std::string(gui::tr(labels[i], locale)));
    m_runtime_values[i]->set_text(values[i]->value_or("-"));
  }
  const auto framework = framework_value(info.framework);
  m_runtime_labels[4]->set_text(std::string(gui::tr(labels[4], locale)));
  m_runtime_values[4]->set_text(framework.value_or(""));
  // The row's texts are set either way, but without a framework the value is an empty string and
  // the whole row is hidden.
  m_framework_row->setVisible(framework.has_value());

  m_assets_title->set_text(std::string(gui::tr(t::multi_res_assets, locale)));
  set_label_text(m_assets_recheck, gui::tr(t::recheck, locale));
  const StatusLine assets = multi_res_status(m_app.project.asset_report, locale);
  m_assets_dot->set(assets.dot, false);
  m_assets_text->set_text(assets.text);

  m_environment->sync();
  for (std::size_t i = 0; i < 2; ++i) {
    m_schema_names[i]->set_text(std::string(gui::tr(k_schemas[i].name, locale)));
    set_label_text(m_schema_buttons[i], gui::tr(t::generate, locale));
  }
}

void DevelopmentPage::sync_run_button() {
  const Locale locale = m_app.settings.locale;
  const bool session = static_cast<bool>(m_app.debug.session);
  const RunLook look = run_look(session, m_app.run_mode, locale);
  m_run_label->set_text(look.label);
  const int icon = static_cast<int>(look.icon);
  // The icon is replaced only when its kind changes, not on each sync. The stored kind starts at
  // -1 so that the first call creates one; deleting the null pointer is harmless then. Deleting a
  // widget also takes it out of its layout, and index 0 puts the new icon back in front of the
  // label.
  if (icon != m_run_icon_kind) {
    delete m_run_icon;
    m_run_icon = new IconWidget(look.icon, 13, std::nullopt);
    m_run_main->box_layout()->insertWidget(0, m_run_icon);
    m_run_icon_kind = icon;
  }
  BoxStyle main{.fill = Slot::primary, .hover_fill = Slot::primary_hover, .text = Slot::primary_foreground,
                .radius = 4, .pressed_opacity = 0.84f};
  if (look.destructive) {
    main.fill = Slot::destructive;
    main.hover_fill = Slot::destructive_hover;
    main.text = Slot::destructive_foreground;
  }
  m_run_main->set_style(main);
  m_run_main->setProperty("variant", look.destructive ? "destructive" : "primary");

  // The mode part is inert while a session runs: muted chevron, no hover, no listeners.
  BoxStyle mode = main;
  // The mode style starts as a copy of the finished main style, so both halves share a fill,
  // destructive or primary. A session then only removes the hover fill, mutes the text colour and
  // drops the press effect.
  if (session) {
    mode.hover_fill.reset();
    mode.text = Slot::muted_foreground;
    mode.pressed_opacity = 1;
  }
  m_run_mode->set_style(mode);
  const int chevron = session ? 1 : 0;
  // The chevron's colour is given when it is built, so a change means a new widget. The "muted"
  // property records which variant is on screen: going from no session to a session compares 0
  // with 1 and rebuilds, while further syncs in the same session match and leave it alone.
  if (m_run_chevron == nullptr || m_run_chevron->property("muted").toInt() != chevron) {
    delete m_run_chevron;
    m_run_chevron = build_icon(Icon::chevron_down, 14, session ? Slot::muted_foreground : *main.text);
    m_run_chevron->setProperty("muted", chevron);
    m_run_mode->box_layout()->addWidget(m_run_chevron, 0, Qt::AlignCenter);
  }
  // Handlers change only when the session state and the current clickability disagree, so repeated
  // syncs do not install them again. The click handler and the press flag are always switched as a
  // pair.
  if (session && m_run_mode->is_clickable()) {
    m_run_mode->set_click(nullptr);
    set_stops_press(m_run_mode, false);
  } else if (!session && !m_run_mode->is_clickable()) {
    m_run_mode->set_click([this] { m_app.on_run_mode_menu_toggle(); });
    set_stops_press(m_run_mode, true);
  }

  // The app's open_popup is what decides; the popover merely follows it. A running session, a
  // closed project or another active page each force it shut, even while open_popup still names
  // this menu.
  const bool open = m_app.open_popup == popup::run_mode && !session && m_app.project_dir() != nullptr &&
                    m_app.active_page == ActivePage::development;
  if (!open) {
    m_run_popover->close();
    return;
  }
  if (m_run_popover->is_open()) {
    // Selection marks follow the mode without replacing the rows.
    auto rows = m_run_popover->panel()->findChildren<OptionRow*>();
    for (OptionRow* row : rows) {
      const bool browser = row->objectName() == "run-opt-browser";
      // Comparing two booleans marks exactly one row. In browser mode the browser row gives true
      // == true and the desktop row false == true; in desktop mode the results swap.
      row->set_selected(browser == (m_app.run_mode == RunMode::browser));
      row->set_label(gui::tr(browser ? t::browser_run : t::desktop_run, locale));
    }
  }
  m_run_popover->open([this] { return build_run_menu(); });
}

void DevelopmentPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resize events can arrive before any project has been opened, when there is no popover yet.
  // Once there is one, it is placed again because its anchor may have moved with the page;
  // moveEvent() does the same.
  if (m_run_popover) m_run_popover->place();
}

void DevelopmentPage::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (m_run_popover) m_run_popover->place();
}

}  // namespace kivo::gui::pages
