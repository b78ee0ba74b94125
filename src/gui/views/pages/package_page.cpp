/*
 * Builds the packaging page once and keeps it matched to the app's state. Clicks go to DevtoolApp
 * handlers or dialog actions and do not change the page's widgets directly; the page follows when
 * sync() reads the app again. sync() is registered with the app's entity at the end of the
 * constructor and removed in the destructor. All option rows exist from the start, and the
 * selected target and Android format decide which of them are visible. The tables k_targets and
 * k_row_order tie widgets, texts and enum values together by index.
 */
#include "gui/views/pages/package_page.hpp"

#include <filesystem>
#include <system_error>

#include <QVBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/android_config_actions.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/switch.hpp"
#include "gui/ui/text_input_view.hpp"
#include "gui/ui/window_widgets.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/page_texts.hpp"

namespace kivo::gui::pages {

namespace t = texts::pages;

namespace {

// Returns the first direct TextLabel child of the header, or null if there is none; sync() uses
// the result without a check.
TextLabel* header_title(Box* header) { return header->findChild<TextLabel*>(QString(), Qt::FindDirectChildrenOnly); }

struct TargetText {
  const char* id;
  Text title;
  Text subtitle;
  PackTarget target;
};
// The index here is also the index into m_targets, so both need the same four entries. Order sets
// the place in the two-by-two grid: entry 2, Android, starts the second line.
constexpr TargetText k_targets[] = {
    {"pack-grp-desktop", t::target_desktop, t::target_desktop_sub, PackTarget::desktop},
    {"pack-grp-web", t::target_web, t::target_web_sub, PackTarget::web},
    {"pack-grp-android", t::target_android, t::target_android_sub, PackTarget::android},
    {"pack-grp-framework", t::target_framework, t::target_framework_sub, PackTarget::framework},
};

// Must list each row that option_row() creates, in the order the constructor creates them, because
// shown_rows() reports this order as the display order. The labels array in sync() runs parallel
// to it.
constexpr PackRow k_row_order[] = {PackRow::platform,      PackRow::format,        PackRow::signing_password,
                                   PackRow::android_configuration, PackRow::zip_archive, PackRow::video_decoder,
                                   PackRow::output_format, PackRow::output_directory};

std::filesystem::path release_dir(const std::filesystem::path& project) { return project / ".kivo" / "release"; }

}  // namespace

// Creates a row, appends it to m_rows_box and records it under its kind, so call order is display
// order. The label is returned through the reference for callers that adjust it. Labels of the two
// switch rows get the foreground colour, the others the secondary one.
Box* PackageView::option_row(PackRow kind, TextLabel*& label) {
  Box* row = build_card_row();
  label = new TextLabel({}, 13, 400, kind == PackRow::zip_archive || kind == PackRow::video_decoder
                                         ? Slot::foreground
                                         : Slot::secondary_text);
  row->add(label);
  m_rows[kind] = row;
  m_row_labels[kind] = label;
  m_rows_box->add(row);
  return row;
}

PackageView::PackageView(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent) : QWidget(parent), m_app(app) {
  set_element_id(this, "page-package");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new Box(Box::Direction::row, BoxStyle{});
  header->set_spread(true);
  header->set_centred(true);
  m_title = new TextLabel({}, 20, 600, Slot::foreground);
  header->add(m_title);
  m_start = build_button("btn-start-pack", "", ButtonVariant::primary, ButtonSize::medium);
  m_start->set_on_click([this] { m_app.on_start_pack_click(); });
  header->add(m_start);
  column->addWidget(with_bottom_rule(header, 12, 12));

  // Completion banner
  auto* banner = new Box(Box::Direction::row, BoxStyle{.fill = Slot::card, .border = Slot::success, .radius = 4});
  banner->set_padding(12, 8, 12, 8);
  banner->set_gap(10);
  banner->set_centred(true);
  auto* left = new Box(Box::Direction::row, BoxStyle{});
  left->set_gap(8);
  left->set_centred(true);
  left->setMinimumWidth(0);
  left->add(new StatusDot(Slot::success));
  auto* texts = new Box(Box::Direction::column, BoxStyle{});
  texts->set_gap(2);
  texts->setMinimumWidth(0);
  m_banner_title = new TextLabel({}, 13, 500, Slot::foreground);
  texts->add(m_banner_title);
  m_banner_path = new TextLabel({}, 11, 400, Slot::secondary_text);
  m_banner_path->set_clipped(true);
  texts->add(m_banner_path);
  left->add(texts, 1);
  banner->add(left, 1);
  auto* right = new Box(Box::Direction::row, BoxStyle{});
  right->set_gap(6);
  right->set_centred(true);
  m_open_last = build_button("pack-open-last-output", "", ButtonVariant::primary, ButtonSize::small);
  m_open_last->set_on_click([this] {
    // The path is read at click time, so the button opens the latest output and does nothing if
    // there is none.
    if (m_app.last_pack_output) m_app.on_open_output_folder_click(std::filesystem::path(*m_app.last_pack_output));
  });
  right->add(m_open_last);
  Box* dismiss = build_icon_button("pack-dismiss-banner", Icon::x);
  dismiss->set_on_click([this] { m_app.on_dismiss_pack_banner_click(); });
  right->add(dismiss);
  banner->add(right);
  // The holder carries the 10 px gap below the banner, so hiding it removes the gap together with
  // the banner.
  m_banner = new QWidget;
  auto* banner_holder = new QVBoxLayout(m_banner);
  banner_holder->setContentsMargins(0, 0, 0, 10);
  banner_holder->addWidget(banner);
  column->addWidget(m_banner);

  auto* body = new QHBoxLayout;
  body->setSpacing(10);
  // Export Target
  Box* targets = build_card();
  targets->set_gap(8);
  Box* targets_header = build_card_header("");
  m_targets_title = header_title(targets_header);
  targets->add(targets_header);
  for (int line = 0; line < 2; ++line) {
    auto* row = new Box(Box::Direction::row, BoxStyle{});
    row->set_gap(8);
    for (int j = 0; j < 2; ++j) {
      const std::size_t i = static_cast<std::size_t>(line * 2 + j);
      auto* card = new Box(Box::Direction::column, BoxStyle{});
      set_element_id(card, k_targets[i].id);
      card->set_padding(12, 10, 12, 10);
      card->set_gap(3);
      auto* title = new TextLabel({}, 13, 500);
      auto* subtitle = new TextLabel({}, 11, 400, Slot::secondary_text);
      card->add(title);
      card->add(subtitle);
      card->set_on_click([this, target = k_targets[i].target] { m_app.on_pack_target_card_click(target); });
      row->add(card, 1);
      m_targets[i] = {card, title, subtitle};
    }
    targets->add(row);
  }
  body->addWidget(targets, 1, Qt::AlignTop);

  // Options
  Box* options = build_card();
  options->setFixedWidth(440);
  Box* options_header = build_card_header("");
  m_options_title = header_title(options_header);
  options->add(options_header);
  m_rows_box = new Box(Box::Direction::column, BoxStyle{});
  options->add(m_rows_box);
  // Shared by the calls below; each option_row() call overwrites it, so it refers to the row
  // created last.
  TextLabel* label = nullptr;

  Box* platform = option_row(PackRow::platform, label);
  m_platform = new Select("pack-plat-select", 220, true, popup_layer);
  // The click is only reported to the app. Whether the list is open is decided in sync() from
  // m_app.open_popup.
  m_platform->set_on_toggle([this] { m_app.on_pack_platform_select_toggle(); });
  platform->add(m_platform);

  Box* format = option_row(PackRow::format, label);
  m_format = new Select("pack-and-select", 220, true, popup_layer);
  m_format->set_on_toggle([this] { m_app.on_pack_android_format_select_toggle(); });
  format->add(m_format);

  Box* password = option_row(PackRow::signing_password, label);
  auto* password_box = new QWidget;
  password_box->setFixedWidth(220);
  auto* password_layout = new QVBoxLayout(password_box);
  password_layout->setContentsMargins(0, 0, 0, 0);
  password_layout->addWidget(new TextInputView(m_app.signing_password_input));
  password->add(password_box);

  // The Android Configuration row has its own title column instead of the plain label.
  Box* android = option_row(PackRow::android_configuration, label);
  // The label stays in m_row_labels because sync() sets a text for each row kind. It remains
  // hidden, since sync() changes the visibility of rows and not of their labels.
  label->hide();
  auto* android_text = new Box(Box::Direction::column, BoxStyle{});
  android_text->set_gap(2);
  android_text->setMinimumWidth(0);
  m_android_title = new TextLabel({}, 13, 400, Slot::foreground);
  m_android_subtitle = new TextLabel({}, 11, 400, Slot::secondary_text);
  m_android_subtitle->set_clipped(true);
  android_text->add(m_android_title);
  android_text->add(m_android_subtitle);
  // option_row() has already added the hidden label, so index 0 puts the title column ahead of it,
  // with the stretch that pushes the button to the right.
  android->box_layout()->insertWidget(0, android_text, 1);
  m_configure_android = build_button("pack-open-android-cfg", "", ButtonVariant::secondary, ButtonSize::small);
  m_configure_android->set_on_click([this] { on_configure_android_click(m_app); });
  m_configure_android->set_on_click([this] { on_configure_android_click(m_app); });
  android->add(m_configure_android);

  Box* zip = option_row(PackRow::zip_archive, label);
  m_compress = new Switch("toggle-compress", m_app.pack_compress);
  m_compress->set_on_click([this] { m_app.on_pack_compress_toggle(); });
  zip->add(m_compress);

  Box* video = option_row(PackRow::video_decoder, label);
  m_video = new Switch("toggle-video", m_app.pack_video_decoder);
  m_video->set_on_click([this] { m_app.on_pack_video_decoder_toggle(); });
  video->add(m_video);

  Box* output_format = option_row(PackRow::output_format, label);
  output_format->add(new TextLabel("ZIP", 13, 400, Slot::foreground));

  Box* output = option_row(PackRow::output_directory, label);
  auto* output_group = new Box(Box::Direction::row, BoxStyle{});
  output_group->set_gap(8);
  output_group->set_centred(true);
  output_group->add(new TextLabel(".kivo/release", 12, 400, Slot::foreground));
  m_open_release = build_button("pack-open-release-dir", "", ButtonVariant::secondary, ButtonSize::small);
  m_open_release->set_on_click([this] {
    if (const auto* dir = m_app.project_dir()) m_app.on_open_output_folder_click(release_dir(*dir));
  });
  output_group->add(m_open_release);
  output->add(output_group);

  body->addWidget(options, 0, Qt::AlignTop);
  column->addLayout(body, 1);
  column->addStretch(1);
  // Registered after all widgets exist, because the callback touches nearly all of them. The
  // direct call that follows fills the page without waiting for a first notification.
  m_sync_id = m_app.entity().add_sync([this] { sync(); });
  sync();
}

// The registered callback captures this, so it must be removed before the view goes away. The app
// has to outlive the view for this call to work.
PackageView::~PackageView() { m_app.entity().remove_sync(m_sync_id); }

// Asks for visibility relative to this page, so the answer is right even while the page itself is
// hidden. It reflects the last sync(), not app changes made since then.
std::vector<PackRow> PackageView::shown_rows() const {
  std::vector<PackRow> rows;
  for (PackRow kind : k_row_order) {
    // Rows are laid out in the order of k_row_order, which every target's order follows.
    if (m_rows.at(kind)->isVisibleTo(const_cast<PackageView*>(this))) rows.push_back(kind);
  }
  return rows;
}

void PackageView::sync() {
  const Locale locale = m_app.settings.locale;
  const bool en = locale == Locale::en_us;
  m_title->set_text(std::string(gui::tr(t::package, locale)));
  set_label_text(m_start, gui::tr(t::start_package, locale));

  m_banner->setVisible(m_app.last_pack_output.has_value());
  m_banner_title->set_text(std::string(gui::tr(t::packaging_complete, locale)));
  m_banner_path->set_text(m_app.last_pack_output.value_or(""));
  set_label_text(m_open_last, gui::tr(t::open_output_folder, locale));

  m_targets_title->set_text(std::string(gui::tr(t::export_target, locale)));
  for (std::size_t i = 0; i < m_targets.size(); ++i) {
    const bool selected = m_app.pack_target == k_targets[i].target;
    BoxStyle style{.hover_fill = Slot::accent, .border = selected ? Slot::ring : Slot::border, .radius = 4};
    if (selected) style.fill = Slot::accent;
    // The style is set again only when the selection changed. A card without the property reads as
    // false, which would equal "not selected", so the isValid() check makes sure that unselected
    // cards also get their style on the first sync.
    if (m_targets[i].box->property("selected").toBool() != selected ||
        !m_targets[i].box->property("selected").isValid()) {
      m_targets[i].box->set_style(style);
      m_targets[i].box->setProperty("selected", selected);
    }
    m_targets[i].title->set_colour(selected ? Slot::accent_foreground : Slot::foreground);
    m_targets[i].title->set_text(std::string(gui::tr(k_targets[i].title, locale)));
    m_targets[i].subtitle->set_text(std::string(gui::tr(k_targets[i].subtitle, locale)));
  }

  m_options_title->set_text(std::string(gui::tr(t::options, locale)));
  // For the web target this yields the ZIP archive and output directory rows, and the loop hides
  // the other six. Rows are toggled, not rebuilt, so their controls survive a change of target.
  const std::vector<PackRow> rows = pack_rows(m_app.pack_target, m_app.pack_android_format);
  for (PackRow kind : k_row_order) {
    const bool shown = std::find(rows.begin(), rows.end(), kind) != rows.end();
    m_rows[kind]->setVisible(shown);
  }
  // Entry i names the row k_row_order[i]; a row added or moved there needs the same change here.
  const Text labels[] = {t::platform,    t::format,        t::signing_password, t::android_configuration,
                         t::zip_archive, t::video_decoder, t::output_format,    t::output_directory};
  for (std::size_t i = 0; i < std::size(k_row_order); ++i)
    m_row_labels[k_row_order[i]]->set_text(std::string(gui::tr(labels[i], locale)));

  // A list counts as open only if this page is active, the app names that popup as the open one
  // and the matching target is selected. A popup left open in the app's state thus does not show
  // on another page or for another target.
  const bool on_page = m_app.active_page == ActivePage::package;
  std::vector<SelectOption> platforms;
  for (const DesktopPlatform& platform : k_desktop_platforms) {
    // Each option callback holds its own std::string copy of the id, so it does not depend on the
    // loop variable after the loop ends.
    platforms.push_back({std::string(platform.label), platform.id == m_app.pack_desktop_platform,
                         [this, id = std::string(platform.id)] { m_app.on_pack_desktop_platform_option_click(id); }});
  }
  m_platform->sync(desktop_platform_label(m_app.pack_desktop_platform),
                   on_page && m_app.open_popup == popup::desktop_platform && m_app.pack_target == PackTarget::desktop,
                   "pack-desk-plat", platforms);
  std::vector<SelectOption> formats;
  for (std::string_view key : k_android_formats) {
    formats.push_back({std::string(android_format_label(en, key)), key == m_app.pack_android_format,
                       [this, k = std::string(key)] { m_app.on_pack_android_format_option_click(k); }});
  }
  m_format->sync(android_format_label(en, m_app.pack_android_format),
                 on_page && m_app.open_popup == popup::android_format && m_app.pack_target == PackTarget::android,
                 "pack-and-fmt", formats);

  // The placeholder is set once per locale, not on every sync. The flag is needed because
  // m_placeholder_locale starts as en_us, so a first sync in English would otherwise look already
  // done.
  if (!m_placeholder_set || m_placeholder_locale != locale) {
    m_app.signing_password_input->set_signing_password_placeholder(locale);
    m_placeholder_set = true;
    m_placeholder_locale = locale;
  }
  m_android_title->set_text(std::string(gui::tr(t::android_configuration, locale)));
  m_android_subtitle->set_text(
      android_config_subtitle(m_app.project.info ? m_app.project.info->settings : std::nullopt));
  set_label_text(m_configure_android, gui::tr(t::configure, locale));
  m_compress->set_checked(m_app.pack_compress);
  m_video->set_checked(m_app.pack_video_decoder);

  // One file-system query per sync, so the button appears once the first package is written.
  bool release_exists = false;
  if (const auto* dir = m_app.project_dir()) {
    std::error_code ec;
    // The error_code overload does not throw for a file-system error but returns false, so a
    // missing or unreadable directory, like a missing project, just hides the button.
    release_exists = std::filesystem::is_directory(release_dir(*dir), ec);
  }
  m_open_release->setVisible(release_exists);
  set_label_text(m_open_release, gui::tr(t::open_folder, locale));
}

}  // namespace kivo::gui::pages
