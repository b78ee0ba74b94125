#pragma once

// The Settings dialog: the theme and language selects with Done, in the general
// modal frame (instance 1). Every pick is applied and saved when it is made.

#include <cstdint>

class QWidget;

namespace kivo::gui {

class Box;
class DevtoolApp;
class ModalFrame;
class OverlayLayer;
class Select;
class TextLabel;

class SettingsDialog {
 public:
  static constexpr std::uint64_t k_instance = 1;
  static constexpr int k_select_width = 180;
  SettingsDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer);
  ~SettingsDialog();
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;
  void sync();
  ModalFrame* frame() const { return m_frame; }

 private:
  DevtoolApp& m_app;
  ModalFrame* m_frame;
  TextLabel* m_theme_label;
  TextLabel* m_locale_label;
  Select* m_theme;
  Select* m_locale;
  Box* m_done;
};

}  // namespace kivo::gui
