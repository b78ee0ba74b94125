/*
 * Shows the active engine version with its badges and configured download source, next to a list
 * of locally installed versions that can be switched to. The constructor builds the fixed widgets
 * once with empty texts, registers a sync callback and runs the first sync. Each sync() rewrites
 * the plain labels from the app's engine state, but the badges and version rows are rebuilt only
 * when their content differs from what was last shown. Clicks go to the app or to the
 * configuration action, and the page changes on a later sync.
 */
#include "gui/views/pages/engine_page.hpp"

#include <QVBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/engine_config_actions.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/flow_layout.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/page_texts.hpp"

namespace kivo::gui::pages {

namespace t = texts::pages;

namespace {

TextLabel* header_title(Box* header) { return header->findChild<TextLabel*>(QString(), Qt::FindDirectChildrenOnly); }

void clear_box(Box* box, int keep) {
  while (box->box_layout()->count() > keep) {
    QLayoutItem* item = box->box_layout()->takeAt(0);
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
}

}  // namespace

EngineView::EngineView(DevtoolApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  set_element_id(this, "page-engine");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new Box(Box::Direction::row, BoxStyle{});
  header->set_spread(true);
  header->set_centred(true);
  m_title = new TextLabel({}, 20, 600, Slot::foreground);
  header->add(m_title);
  auto* buttons = new Box(Box::Direction::row, BoxStyle{});
  buttons->set_gap(8);
  m_update = build_button("eng-update-btn", "", ButtonVariant::secondary, ButtonSize::medium);
  m_update->set_on_click([this] { m_app.on_update_engine_click(); });
  m_download = build_button("eng-open-download-dlg", "", ButtonVariant::primary, ButtonSize::medium);
  m_download->set_on_click([this] { m_app.on_open_download_dialog_click(); });
  buttons->add(m_update);
  buttons->add(m_download);
  header->add(buttons);
  column->addWidget(with_bottom_rule(header, 12, 12));

  auto* body = new QHBoxLayout;
  body->setSpacing(10);
  // Current Active
  Box* active = build_card();
  active->setFixedWidth(360);
  auto* indicator = new Box(Box::Direction::row, BoxStyle{});
  indicator->set_gap(6);
  indicator->set_centred(true);
  m_active_dot = new StatusIndicator("eng-active-dot");
  indicator->add(m_active_dot);
  m_active_label = new TextLabel({}, 12, 400, Slot::secondary_text);
  indicator->add(m_active_label);
  Box* active_header = build_card_header("", indicator);
  // Kept because the header is built with an empty title and sync() sets the translated one.
  m_active_title = header_title(active_header);
  active->add(active_header);
  m_version = new TextLabel({}, 22, 600, Slot::foreground);
  m_version->set_clipped(true);
  m_version->setContentsMargins(0, 8, 0, 8);
  // Fixes the height while the label is still empty, so the card does not change height with the
  // version text. The margins have to be set first; set afterwards, they could not be part of this
  // height.
  m_version->setFixedHeight(m_version->sizeHint().height());
  active->add(m_version);
  // A version installed for many platforms has more badges than the card is wide: they wrap,
  // each as wide as its text.
  m_badges = new QWidget;
  set_element_id(m_badges, "eng-badges");
  // Constructing the layout with m_badges as its parent installs it there, and sync_badges() later
  // reaches it through m_badges->layout().
  new FlowLayout(m_badges, 5);
  active->add(m_badges);
  active->add_spacing(12);
  auto* channel_row = new Box(Box::Direction::row, BoxStyle{.top_border = Slot::border});
  channel_row->set_padding(0, 8, 0, 0);
  channel_row->set_gap(8);
  channel_row->set_centred(true);
  m_channel = new TextLabel({}, 11, 400, Slot::secondary_text);
  m_channel->set_clipped(true);
  channel_row->add(m_channel, 1);
  m_configure = build_button("eng-open-cfg-dlg", "", ButtonVariant::secondary, ButtonSize::small);
  m_configure->set_on_click([this] { on_configure_engine_click(m_app); });
  m_configure->set_on_click([this] { on_configure_engine_click(m_app); });
  channel_row->add(m_configure);
  active->add(channel_row);
  body->addWidget(active, 0, Qt::AlignTop);

  // Local Versions
  Box* local = build_card();
  Box* local_header = build_card_header("");
  m_local_title = header_title(local_header);
  local->add(local_header);
  m_rows = new Box(Box::Direction::column, BoxStyle{});
  local->add(m_rows);
  body->addWidget(local, 1, Qt::AlignTop);
  column->addLayout(body, 1);
  column->addStretch(1);
  // Registered last because sync() writes to nearly every widget made above. The id is kept so
  // that the destructor can unregister the callback, which captures this.
  m_sync_id = m_app.entity().add_sync([this] { sync(); });
  sync();
}

EngineView::~EngineView() { m_app.entity().remove_sync(m_sync_id); }

void EngineView::sync() {
  const Locale locale = m_app.settings.locale;
  const EngineMeta& meta = m_app.engine.meta;
  m_title->set_text(std::string(gui::tr(t::engine, locale)));
  set_label_text(m_update, gui::tr(t::update_to_latest, locale));
  set_label_text(m_download, gui::tr(t::download_version, locale));
  m_active_title->set_text(std::string(gui::tr(t::current_active, locale)));
  m_active_dot->set(meta.active ? Slot::success : Slot::secondary_text, false);
  m_active_label->set_text(meta.active ? std::string(gui::tr(t::active, locale)) : "-");
  m_version->set_text(meta.active ? meta.active->version : "-");
  std::vector<std::string> badges;
  // The channel comes first, then one badge per platform: a version installed for two platforms
  // gives three badges. With no active version the list stays empty and the version label shows a
  // dash.
  if (meta.active) {
    badges.push_back(meta.active->channel);
    for (std::string& platform : active_platforms(meta)) badges.push_back(std::move(platform));
  }
  sync_badges(badges);
  // These values come from the engine configuration, whereas the channel badge comes from the
  // active version's own metadata. The two can differ, for instance after the configured channel
  // is changed while the old version stays active.
  m_channel->set_text(fmt::format("{}: {} · CDN: {}", gui::tr(t::engine_channel, locale), m_app.engine.config.channel,
                                  m_app.engine.config.cdn_url));
  set_label_text(m_configure, gui::tr(t::configure, locale));
  m_local_title->set_text(std::string(gui::tr(t::local_versions, locale)));
  sync_versions(locale);
}

void EngineView::sync_badges(const std::vector<std::string>& badges) {
  // Unchanged badges are left alone, so an unrelated sync does not recreate widgets.
  if (badges == m_shown_badges) return;
  QLayout* flow = m_badges->layout();
  // takeAt() returns null once the layout is empty, which ends the loop. It also hands the item
  // over to the caller, and deleting an item does not delete its widget, so the two are released
  // separately.
  while (QLayoutItem* item = flow->takeAt(0)) {
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
  for (const std::string& text : badges) {
    Box* badge = build_status_badge(text);
    flow->addWidget(badge);
    badge->show();
  }
  m_badges->setVisible(!badges.empty());
  m_shown_badges = badges;
}

void EngineView::sync_versions(Locale locale) {
  std::vector<EngineVersionRow> rows = engine_version_rows(m_app.engine.meta);
  // The rows keep their identity while the versions and the language stay.
  if (m_rows_filled && rows == m_shown_rows && locale == m_rows_locale) return;
  // The flag is needed for the first call. With nothing installed, the new rows equal the still
  // empty m_shown_rows, and without it the function could return before adding the "no local
  // versions" row. The locale is remembered too, because the row texts are translated as they are
  // built.
  m_rows_filled = true;
  m_rows_locale = locale;
  clear_box(m_rows, 1);
  if (rows.empty()) {
    Box* row = build_card_row();
    row->add(new TextLabel(std::string(gui::tr(t::no_local_versions, locale)), 12, 400, Slot::secondary_text));
    row->box_layout()->addStretch(1);
    m_rows->add(row);
    row->show();
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const EngineVersionRow& version = rows[i];
    Box* row = build_card_row();
    row->setMinimumHeight(48);
    auto* text = new Box(Box::Direction::column, BoxStyle{});
    text->set_gap(2);
    text->setMinimumWidth(0);
    for (auto* label : {new TextLabel(version.version, 13, 500, Slot::foreground),
                        new TextLabel(engine_version_detail(version), 11, 400, Slot::secondary_text)}) {
      label->set_clipped(true);
      text->add(label);
    }
    row->add(text, 1);
    // The current version gets a badge in place of the switch button, so the list offers no way to
    // activate what is already active.
    if (version.is_current) {
      auto* badge = new Box(Box::Direction::row, BoxStyle{.fill = Slot::accent, .text = Slot::accent_foreground,
                                                          .radius = 4});
      badge->setObjectName("eng-current-badge");
      badge->setFixedHeight(26);
      badge->set_padding(9, 0, 9, 0);
      badge->set_centred(true);
      badge->add(new TextLabel(std::string(gui::tr(t::current, locale)), 12));
      badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      row->add(badge);
    } else {
      Box* button = build_button("activate-ver", gui::tr(t::switch_version, locale), ButtonVariant::secondary,
                                 ButtonSize::small);
      // Every switch button is built with the same id, so the row index is added to tell them
      // apart.
      set_element_id(button, "activate-ver", i);
      // The version string is copied into the handler. The reference into rows would not outlive
      // this call, and m_shown_rows is replaced whenever the list changes.
      button->set_on_click([this, v = version.version] { m_app.on_activate_version_click(v); });
      row->add(button);
    }
    m_rows->add(row);
    row->show();
  }
  // Moved only at the end, because the loop above reads its entries by reference. This is the list
  // that the next sync compares against.
  m_shown_rows = std::move(rows);
}

}  // namespace kivo::gui::pages
