#pragma once

// The Engine Configuration dialog: the channel select and, behind a disclosure,
// the CDN URL and pinned version of kivo.json's "engine" section, in the
// configuration frame (instance 11). Its texts follow the locale it opened in.

#include <cstdint>
#include <memory>

class QWidget;

namespace kivo::gui {

class Box;
class ConfigModalFrame;
class DevtoolApp;
class DisclosureSlot;
class OverlayLayer;
class Select;

class EngineConfigDialog {
 public:
  static constexpr std::uint64_t k_instance = 11;
  static constexpr int k_width = 460;
  static constexpr int k_control_width = 240;
  EngineConfigDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer);
  ~EngineConfigDialog();
  EngineConfigDialog(const EngineConfigDialog&) = delete;
  EngineConfigDialog& operator=(const EngineConfigDialog&) = delete;
  void sync();
  ConfigModalFrame* frame() const { return m_frame; }

 private:
  DevtoolApp& m_app;
  ConfigModalFrame* m_frame;
  Select* m_channel;
  std::unique_ptr<DisclosureSlot> m_advanced;
  QWidget* m_cdn_row;
  QWidget* m_version_row;
};

}  // namespace kivo::gui
