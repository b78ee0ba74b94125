/*
 * Lays out the project name and parent directory fields with their buttons, wraps them in a
 * ModalFrame and fills in the texts. The constructor creates the labels and buttons empty; sync()
 * gives them their wording in the current locale, so a language change takes effect while the
 * dialog is open. The typed values stay in the app's two input objects, and the buttons only call
 * the app's handlers.
 */
#include "gui/dialogs/new_project_dialog.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/app/app_texts.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/text_input_view.hpp"

namespace kivo::gui {

namespace {

// Replaces the text of the first TextLabel found inside the button, and leaves a button without
// one unchanged.
void set_button_label(Box* button, std::string_view text) {
  if (auto* label = button->findChild<TextLabel*>()) label->set_text(std::string(text));
}

}  // namespace

NewProjectDialog::NewProjectDialog(DevtoolApp& app, QWidget* dialog_layer) : m_app(app) {
  auto* body = new QWidget;
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(12);

  auto* name_field = new QVBoxLayout;
  name_field->setSpacing(6);
  m_name_label = new TextLabel({}, 12, 400, Slot::secondary_text);
  name_field->addWidget(m_name_label);
  name_field->addWidget(new TextInputView(app.new_project_name_input));
  fields->addLayout(name_field);

  auto* parent_field = new QVBoxLayout;
  parent_field->setSpacing(6);
  m_parent_label = new TextLabel({}, 12, 400, Slot::secondary_text);
  parent_field->addWidget(m_parent_label);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  // Stretch 1 gives the path input all the width that the Browse button leaves.
  row->addWidget(new TextInputView(app.new_project_parent_input), 1);
  m_browse = build_button("dlg-pick-parent-dir", "", ButtonVariant::secondary, ButtonSize::medium);
  m_browse->set_on_click([this] { m_app.on_browse_parent_dir_click(); });
  row->addWidget(m_browse);
  parent_field->addLayout(row);
  fields->addLayout(parent_field);

  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  m_cancel = build_button("dlg-create-cancel", "", ButtonVariant::secondary, ButtonSize::medium);
  m_cancel->set_on_click([this] { m_app.on_close_dialog_click(); });
  m_create = build_button("dlg-create-submit", "", ButtonVariant::primary, ButtonSize::medium);
  m_create->set_on_click([this] { m_app.on_create_project_submit_click(); });
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_create);

  // The frame must be set before sync(), which writes its title and searches it for text views.
  m_frame = new ModalFrame(app, k_instance, body, footer, dialog_layer);
  sync();
}

NewProjectDialog::~NewProjectDialog() {
  // Hidden at once, because deleteLater() removes the frame only when control returns to the event
  // loop.
  m_frame->hide();
  m_frame->deleteLater();
}

void NewProjectDialog::sync() {
  const Locale locale = m_app.settings.locale;
  m_frame->set_title(gui::tr(texts::new_project, locale));
  m_name_label->set_text(std::string(gui::tr(texts::project_name, locale)));
  m_parent_label->set_text(std::string(gui::tr(texts::parent_directory, locale)));
  set_button_label(m_browse, gui::tr(texts::browse, locale));
  set_button_label(m_cancel, gui::tr(texts::cancel, locale));
  set_button_label(m_create, gui::tr(texts::create_project, locale));
  // The inputs belong to the app and can change outside these views, for instance when a directory
  // is browsed for, so each view is asked to repaint.
  for (auto* view : m_frame->findChildren<TextInputView*>()) view->update();
}

}  // namespace kivo::gui
