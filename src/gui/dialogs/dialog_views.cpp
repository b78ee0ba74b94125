/*
 * Turns the app's open_dialog value into live dialog objects. sync() runs through the five owners,
 * and since the value names one kind at most, at most one dialog is left when it returns.
 */
#include "gui/dialogs/dialog_views.hpp"

#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/android_config_dialog.hpp"
#include "gui/dialogs/download_dialog.hpp"
#include "gui/dialogs/engine_config_dialog.hpp"
#include "gui/dialogs/runtime_config_dialog.hpp"
#include "gui/dialogs/settings_dialog.hpp"
#include "gui/ui/overlay.hpp"

namespace kivo::gui {

namespace {

// Create the dialog while `open`, drop it when closed, and sync the one that stays.
template <class Dialog, class... Args>
void keep(std::unique_ptr<Dialog>& dialog, bool open, Args&&... args) {
  if (!open) {
    // Runs the dialog's destructor, which takes its frame down; on an empty pointer it does
    // nothing.
    dialog.reset();
    return;
  }
  if (!dialog) {
    // No sync() follows here: the Android and Download constructors already end with one.
    dialog = std::make_unique<Dialog>(std::forward<Args>(args)...);
  } else {
    dialog->sync();
  }
}

}  // namespace

DialogViews::DialogViews(DevtoolApp& app, OverlayLayers& layers) : m_app(app), m_layers(layers) {}

// Defined here because unique_ptr needs the complete dialog types to delete them, and the header
// just declares them.
DialogViews::~DialogViews() = default;

void DialogViews::sync() {
  // Read once, so the five calls agree. A switch from Android to Settings builds the new dialog
  // before the old one is dropped.
  const DialogKind open = m_app.open_dialog;
  keep(m_settings, open == DialogKind::settings, m_app, m_layers.dialog_layer(), m_layers.popup_layer());
  keep(m_engine, open == DialogKind::engine_config, m_app, m_layers.dialog_layer(), m_layers.popup_layer());
  keep(m_runtime, open == DialogKind::runtime_config, m_app, m_layers.dialog_layer(), m_layers.popup_layer());
  keep(m_download, open == DialogKind::download_engine, m_app, m_layers.dialog_layer(), m_layers.popup_layer());
  keep(m_android, open == DialogKind::android_config, m_app, m_layers.dialog_layer(), m_layers.popup_layer());
}

}  // namespace kivo::gui
