/*
 * Builds the Android form once, then keeps it in step with app.android_dialog. The constructor
 * wires the rows and buttons, hands body and footer to a ConfigModalFrame and ends with the first
 * sync(). Clicks go to functions that take the app, not to the widgets, and a later sync() brings
 * the changed state back into the select, the disclosure, the advanced rows and the error box. The
 * text inputs are the state's own, so sync() asks their views to repaint and copies no text.
 */
#include "gui/dialogs/android_config_dialog.hpp"

#include <array>

#include <QHBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/android_config_actions.hpp"
#include "gui/dialogs/config_modal_frame.hpp"
#include "gui/dialogs/dialog_parts.hpp"
#include "gui/dialogs/dialog_texts.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/text_input_view.hpp"

namespace kivo::gui {

namespace {

// These strings are compared with the stored orientation and passed back to it on a click, so they
// are values as well as captions and stay the same in both locales.
constexpr std::array<std::string_view, 3> k_orientations = {"landscape", "portrait", "sensor"};

}  // namespace

AndroidConfigDialog::AndroidConfigDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer)
    : m_app(app) {
  const Locale locale = app.settings.locale;
  auto& s = app.android_dialog;
  auto* body = new Box(Box::Direction::column, BoxStyle{});
  body->set_gap(2);
  body->add(build_config_section_header(tr(dialog_texts::application_info, locale)));
  // The view is built on the state's own input, so saving needs no step that collects text from
  // the form: the save handler gets the app alone.
  auto field = [&](const Text& label, const InputPtr& input) {
    auto* view = new TextInputView(input);
    view->setFixedWidth(k_control_width);
    return build_config_form_row(tr(label, locale), view);
  };
  body->add(field(dialog_texts::android_app_name, s.app_name));
  body->add(field(dialog_texts::application_id, s.application_id));
  body->add(field(dialog_texts::version_name, s.version_name));
  body->add(field(dialog_texts::version_code, s.version_code));
  m_orientation = new Select("and-ori-select", k_control_width, true, popup_layer);
  m_orientation->set_on_toggle([this] { on_orientation_select_toggle(m_app); });
  body->add(build_config_form_row(tr(dialog_texts::orientation, locale), m_orientation));
  // The holder is added while still empty to fix its place between the orientation row and the
  // advanced rows; sync() puts the disclosure row in.
  m_advanced = std::make_unique<DisclosureSlot>("and-cfg-toggle-adv", [this] { on_android_advanced_toggle(m_app); });
  body->add(m_advanced->holder());
  m_advanced_rows = {field(dialog_texts::icon_path, s.icon_source), field(dialog_texts::icon_background, s.icon_background),
                     field(dialog_texts::foreground_padding, s.foreground_padding),
                     field(dialog_texts::keystore_path, s.keystore_path), field(dialog_texts::key_alias, s.key_alias)};
  // The advanced rows stay in the body for the dialog's whole life. Folding hides them, so their
  // views are not rebuilt.
  for (auto* row : m_advanced_rows) body->add(row);

  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  Box* cancel = build_button("dlg-and-cancel", tr(dialog_texts::cancel, locale), ButtonVariant::secondary,
                             ButtonSize::medium);
  cancel->set_on_click([this] { m_app.on_close_dialog_click(); });
  Box* save = build_button("dlg-and-save", tr(dialog_texts::save, locale), ButtonVariant::primary, ButtonSize::medium);
  save->set_on_click([this] { on_android_config_save(m_app); });
  buttons->addWidget(cancel);
  buttons->addWidget(save);

  m_frame = new ConfigModalFrame(app, k_instance, k_width, body, footer, dialog_layer);
  m_frame->set_title(tr(dialog_texts::android_config_title, locale), "kivo.json · android");
  // Must come last: sync() uses the select, the disclosure slot and the frame.
  sync();
}

AndroidConfigDialog::~AndroidConfigDialog() {
  // The select works with the popup layer, which is separate from the frame, so it is told to
  // close with no options before the frame goes.
  m_orientation->sync({}, false, "and-ori-opt", {});
  m_frame->hide();
  // Deletion waits for the event loop, so a frame widget whose click led here is not freed under
  // its own handler; hide() takes it off the screen meanwhile.
  m_frame->deleteLater();
}

void AndroidConfigDialog::sync() {
  const Locale locale = m_app.settings.locale;
  const auto& s = m_app.android_dialog;
  std::vector<SelectOption> options;
  for (auto value : k_orientations) {
    // With "portrait" stored, the second option is marked and the other two are not; a value
    // outside the list marks none. Capturing the view by value is sound because it points at a
    // string literal.
    options.push_back({std::string(value), value == s.orientation,
                       [this, value] { on_android_orientation_option_click(m_app, std::string(value)); }});
  }
  m_orientation->sync(s.orientation, m_app.open_popup == popup::android_orientation, "and-ori-opt", options);
  m_advanced->sync(tr(dialog_texts::android_advanced, locale), s.advanced_open);
  // Set on each sync, whether or not the disclosure row was rebuilt, so the rows cannot drift from
  // advanced_open.
  for (auto* row : m_advanced_rows) row->setVisible(s.advanced_open);
  m_frame->set_error(s.error);
  for (auto* view : m_frame->findChildren<TextInputView*>()) view->update();
}

}  // namespace kivo::gui
