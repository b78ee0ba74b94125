/*
 * Builds the engine dialog's widgets once, puts them in a ConfigModalFrame and afterwards
 * refreshes them from the app's state. The click handlers pass straight to actions on the app and
 * touch no widget, so a changed channel, disclosure or error shows up here with the next sync().
 * The two text rows are built over input objects that belong to the app's engine_dialog state, so
 * this class keeps no copy of the settings.
 */
#include "gui/dialogs/engine_config_dialog.hpp"

#include <QHBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/engine_config_actions.hpp"
#include "gui/dialogs/config_modal_frame.hpp"
#include "gui/dialogs/dialog_parts.hpp"
#include "gui/dialogs/dialog_texts.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/text_input_view.hpp"

namespace kivo::gui {

EngineConfigDialog::EngineConfigDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer)
    : m_app(app) {
  const Locale locale = app.settings.locale;
  auto* body = new Box(Box::Direction::column, BoxStyle{});
  body->set_gap(4);
  m_channel = new Select("eng-cfg-ch-select", k_control_width, true, popup_layer);
  // The toggle only reports to the app; whether the list is open is decided in sync() from
  // open_popup.
  m_channel->set_on_toggle([this] { on_engine_channel_select_toggle(m_app); });
  // The first row sits right under the header's line and the CDN row right under the disclosure's box.
  body->add(build_config_form_row(tr(dialog_texts::engine_channel, locale), m_channel, false));
  m_advanced = std::make_unique<DisclosureSlot>("eng-cfg-toggle-adv", [this] { on_engine_config_advanced_toggle(m_app); });
  body->add(m_advanced->holder());
  auto input_box = [](const InputPtr& input) {
    auto* view = new TextInputView(input);
    view->setFixedWidth(k_control_width);
    return view;
  };
  m_cdn_row =
      build_config_form_row(tr(dialog_texts::cdn_url, locale), input_box(app.engine_dialog.cdn_url), false);
  body->add(m_cdn_row);
  m_version_row =
      build_config_form_row(tr(dialog_texts::pin_version, locale), input_box(app.engine_dialog.pinned_version));
  body->add(m_version_row);

  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  Box* cancel = build_button("dlg-eng-cancel", tr(dialog_texts::cancel, locale), ButtonVariant::secondary,
                             ButtonSize::medium);
  cancel->set_on_click([this] { m_app.on_close_dialog_click(); });
  Box* save = build_button("dlg-eng-save", tr(dialog_texts::save, locale), ButtonVariant::primary, ButtonSize::medium);
  save->set_on_click([this] { on_engine_config_save(m_app); });
  buttons->addWidget(cancel);
  buttons->addWidget(save);

  // The frame has to exist before the closing sync() call, which sets its error and searches it
  // for text views.
  m_frame = new ConfigModalFrame(app, k_instance, k_width, body, footer, dialog_layer);
  m_frame->set_title(tr(dialog_texts::engine_config_title, locale), "kivo.json · engine");
  sync();
}

EngineConfigDialog::~EngineConfigDialog() {
  // The option list lives in the popup layer, not in the frame, so it is closed here; deleting the
  // frame would not take it along.
  m_channel->sync({}, false, "eng-cfg-ch-opt", {});
  m_frame->hide();
  // Deletion waits for the event loop because the click that closes the dialog can come from a
  // button inside this frame.
  m_frame->deleteLater();
}

void EngineConfigDialog::sync() {
  const Locale locale = m_app.settings.locale;
  const auto& s = m_app.engine_dialog;
  std::vector<SelectOption> options;
  for (const auto& channel : engine_channel_options(m_app)) {
    // The channel is captured by value, since the loop variable is gone by the time an option is
    // clicked.
    options.push_back(
        {channel, channel == s.channel, [this, channel] { on_engine_config_channel_option_click(m_app, channel); }});
  }
  m_channel->sync(s.channel, m_app.open_popup == popup::engine_channel, "eng-cfg-ch-opt", options);
  m_advanced->sync(tr(dialog_texts::engine_advanced, locale), s.advanced_open);
  // Hidden rows keep their inputs, so closing the disclosure loses no typed text.
  m_cdn_row->setVisible(s.advanced_open);
  m_version_row->setVisible(s.advanced_open);
  m_frame->set_error(s.error);
  for (auto* view : m_frame->findChildren<TextInputView*>()) view->update();
}

}  // namespace kivo::gui
