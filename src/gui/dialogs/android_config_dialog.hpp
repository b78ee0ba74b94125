#pragma once

// The Android Configuration dialog: application name, ID, version name and
// code, orientation and, behind a disclosure, the launcher icon and the release
// signing key of kivo.json's "android" section, in the configuration frame (instance 12).
// Its texts follow the locale it opened in.

#include <cstdint>
#include <memory>
#include <vector>

class QWidget;

namespace kivo::gui {

class Box;
class ConfigModalFrame;
class DevtoolApp;
class DisclosureSlot;
class OverlayLayer;
class Select;

class AndroidConfigDialog {
 public:
  static constexpr std::uint64_t k_instance = 12;
  static constexpr int k_width = 520;
  static constexpr int k_control_width = 260;
  AndroidConfigDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer);
  ~AndroidConfigDialog();
  AndroidConfigDialog(const AndroidConfigDialog&) = delete;
  AndroidConfigDialog& operator=(const AndroidConfigDialog&) = delete;
  void sync();
  ConfigModalFrame* frame() const { return m_frame; }

 private:
  DevtoolApp& m_app;
  ConfigModalFrame* m_frame;
  std::vector<QWidget*> m_advanced_rows;
  Select* m_orientation;
  std::unique_ptr<DisclosureSlot> m_advanced;
};

}  // namespace kivo::gui
