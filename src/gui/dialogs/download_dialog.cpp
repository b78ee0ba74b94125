/*
 * Lets the user pick channel, version and platforms for an engine download. The dialog has two
 * faces, a prompt to fetch the manifest and the sections to choose from, and sync() shows one of
 * them depending on whether channels are known. The choices live in the app: clicks call its
 * handlers, and sync() rebuilds the options from it. Platform toggles are real widgets, so
 * rebuild_platforms() replaces them just when the offer or the choice has changed.
 */
#include "gui/dialogs/download_dialog.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QResizeEvent>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/download_choices.hpp"
#include "gui/dialogs/dialog_texts.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/flow_layout.hpp"
#include "gui/ui/select.hpp"

namespace kivo::gui {

namespace {

// Returns a label without a parent; the box it is added to takes it over.
TextLabel* caption(const Text& text, Locale locale) {
  return new TextLabel(std::string(tr(text, locale)), 12, 400, Slot::secondary_text);
}

}  // namespace

DownloadDialog::DownloadDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer) : m_app(app) {
  namespace t = dialog_texts;
  const Locale locale = app.settings.locale;
  auto* body = new Box(Box::Direction::column, BoxStyle{});
  body->set_gap(12);

  // The prompt and the sections are both built up front and both sit in the body; sync() switches
  // their visibility.
  m_prompt = new Box(Box::Direction::row, BoxStyle{});
  m_prompt->set_spread(true);
  m_prompt->set_centred(true);
  m_prompt->set_gap(8);
  m_prompt_text = new TextLabel({}, 12, 400, Slot::secondary_text);
  // Longer than the row in English: it ends with an ellipsis rather than half a letter.
  m_prompt_text->set_clipped(true);
  m_prompt->add(m_prompt_text);
  Box* fetch = build_button("dlg-fetch-manifest", tr(t::refresh_manifest, locale), ButtonVariant::secondary,
                            ButtonSize::small);
  fetch->set_on_click([this] { m_app.fetch_engine_manifest(); });
  m_prompt->add(fetch);
  body->add(m_prompt);

  m_sections = new Box(Box::Direction::column, BoxStyle{});
  m_sections->set_gap(12);
  auto* channel_section = new Box(Box::Direction::column, BoxStyle{});
  channel_section->set_gap(6);
  auto* header = new Box(Box::Direction::row, BoxStyle{});
  header->set_spread(true);
  header->set_centred(true);
  header->add(caption(t::engine_channel, locale));
  Box* refetch = build_button("dlg-refetch-manifest", tr(t::refresh_manifest, locale), ButtonVariant::ghost,
                              ButtonSize::small);
  refetch->set_on_click([this] { m_app.fetch_engine_manifest(); });
  header->add(refetch);
  channel_section->add(header);
  // The option list opens through the popup layer, and the toggle handler changes the app's
  // open_popup, which sync() compares to decide whether the list is open.
  m_channel = new Select("dlg-ch-select", k_select_width, false, popup_layer);
  m_channel->set_on_toggle([this] { on_download_channel_select_toggle(m_app); });
  channel_section->add(m_channel);
  m_sections->add(channel_section);

  auto* version_section = new Box(Box::Direction::column, BoxStyle{});
  version_section->set_gap(6);
  version_section->add(caption(t::version, locale));
  m_version = new Select("dlg-ver-select", k_select_width, false, popup_layer);
  m_version->set_on_toggle([this] { on_download_version_select_toggle(m_app); });
  version_section->add(m_version);
  m_sections->add(version_section);

  m_platform_section = new Box(Box::Direction::column, BoxStyle{});
  m_platform_section->set_gap(6);
  m_platform_section->add(caption(t::platforms, locale));
  // Five platforms do not fit one line of the dialog: the row wraps, each toggle as wide as its text.
  m_platform_row = new QWidget;
  // The layout installs itself on the row widget, which owns it from then on; rebuild_platforms()
  // reaches it through layout().
  new FlowLayout(m_platform_row, 6);
  m_platform_section->add(m_platform_row);
  m_sections->add(m_platform_section);
  body->add(m_sections);

  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  Box* cancel = build_button("dlg-dl-cancel", tr(t::cancel, locale), ButtonVariant::secondary, ButtonSize::medium);
  cancel->set_on_click([this] { m_app.on_close_dialog_click(); });
  Box* submit = build_button("dlg-dl-submit", tr(t::download, locale), ButtonVariant::primary, ButtonSize::medium);
  submit->set_on_click([this] { m_app.on_download_version_submit_click(); });
  buttons->addWidget(cancel);
  buttons->addWidget(submit);

  m_frame = new ModalFrame(app, k_instance, body, footer, dialog_layer);
  m_frame->set_title(tr(t::download_title, locale));
  // Last, because sync() fills the widgets made above and sends an event to the frame.
  sync();
}

DownloadDialog::~DownloadDialog() {
  // Both selects are closed with no options first, since the popup layer they use outlives this
  // frame.
  m_channel->sync({}, false, "dlg-ch-opt", {});
  m_version->sync({}, false, "dlg-ver-opt", {});
  m_frame->hide();
  // Deferred so that a button of the frame whose click closed the dialog is not freed during its
  // own handler.
  m_frame->deleteLater();
}

// Compares a key list of what the toggles would show with the one they were built from, and
// rebuilds the whole row on a difference.
void DownloadDialog::rebuild_platforms(const std::vector<std::string>& offered) {
  std::vector<std::string> keys = offered;
  // Separates the offered platforms from the chosen ones: offering a and b with b chosen gives a,
  // b, |, b. A chosen platform that is not offered adds nothing, as it has no toggle.
  keys.push_back("|");
  for (const auto& id : offered) {
    if (m_app.download_platforms.contains(id)) keys.push_back(id);
  }
  // Leaving unchanged toggles alone avoids flicker and keeps a button alive through syncs that do
  // not concern it.
  if (keys == m_platform_keys) return;
  m_platform_keys = keys;
  for (auto* toggle : m_platform_toggles) {
    // Taken out of the layout at once, because deletion comes later and the old toggle would
    // otherwise still take up space beside the new ones.
    m_platform_row->layout()->removeWidget(toggle);
    toggle->hide();
    toggle->deleteLater();
  }
  m_platform_toggles.clear();
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const std::string& id = offered[i];
    const bool chosen = m_app.download_platforms.contains(id);
    // The element id counts positions in the offer, not platforms: the same platform may get
    // another id when the offer changes. The choice shows twice, as a tick and as the primary
    // style.
    Box* toggle = build_button("dlg-plat-" + std::to_string(i), chosen ? "✓ " + id : id,
                               chosen ? ButtonVariant::primary : ButtonVariant::secondary, ButtonSize::small);
    // The id is captured by copy, as `offered` is a local of sync() and gone by the time of a
    // click.
    toggle->set_on_click([this, id] { on_download_platform_toggle_click(m_app, id); });
    m_platform_row->layout()->addWidget(toggle);
    m_platform_toggles.push_back(toggle);
  }
}

void DownloadDialog::sync() {
  const Locale locale = m_app.settings.locale;
  const auto channels = download_channel_names(m_app);
  const bool has_channels = !channels.empty();
  m_prompt->setVisible(!has_channels);
  m_sections->setVisible(has_channels);
  // Set even while the prompt is hidden, so its text is right as soon as it appears.
  m_prompt_text->set_text(std::string(
      tr(m_app.engine.busy ? dialog_texts::fetching_manifest : dialog_texts::load_manifest_prompt, locale)));

  std::vector<SelectOption> channel_options;
  for (const auto& name : channels) {
    channel_options.push_back(
        {name, name == m_app.download_channel, [this, name] { on_download_channel_option_click(m_app, name); }});
  }
  // Without channels the select gets an empty value and is closed, even if open_popup still names
  // it, so no list hangs over the prompt.
  m_channel->sync(has_channels ? m_app.download_channel : std::string(),
                  has_channels && m_app.open_popup == popup::download_channel, "dlg-ch-opt", channel_options);
  std::vector<SelectOption> version_options;
  for (const auto& row : download_version_rows(m_app)) {
    // An unset download_version equals no row, so nothing is marked. The version is copied into
    // the handler because the row does not outlive the loop.
    version_options.push_back({download_version_label(row), m_app.download_version == row.version,
                               [this, version = row.version] { on_download_version_option_click(m_app, version); }});
  }
  // "-" stands in the field while no version is chosen.
  m_version->sync(m_app.download_version.value_or("-"), has_channels && m_app.open_popup == popup::download_version,
                  "dlg-ver-opt", version_options);
  const auto offered = download_offered_platforms(m_app);
  // With no platform offered the caption would stand alone, so the whole section goes.
  m_platform_section->setVisible(!offered.empty());
  rebuild_platforms(offered);
  // The body changes height with the manifest: let the frame centre the panel again.
  QResizeEvent resized(m_frame->size(), m_frame->size());
  // Old and new size are equal; the event just sets off the frame's resize handling. sendEvent()
  // delivers before it returns, so an event on the stack is enough.
  QApplication::sendEvent(m_frame, &resized);
}

}  // namespace kivo::gui
