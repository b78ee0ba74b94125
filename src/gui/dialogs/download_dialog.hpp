#pragma once

// The Download Engine Version dialog: the channel, version and platforms of the
// remote manifest, or the prompt to fetch it, in the general modal frame
// (instance 3). Everything is derived from the manifest and the three choices.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace kivo::gui {

class Box;
class DevtoolApp;
class ModalFrame;
class OverlayLayer;
class Select;
class TextLabel;

class DownloadDialog {
 public:
  static constexpr std::uint64_t k_instance = 3;
  static constexpr int k_select_width = 388;
  DownloadDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer);
  ~DownloadDialog();
  DownloadDialog(const DownloadDialog&) = delete;
  DownloadDialog& operator=(const DownloadDialog&) = delete;
  void sync();
  ModalFrame* frame() const { return m_frame; }

 private:
  void rebuild_platforms(const std::vector<std::string>& offered);

  DevtoolApp& m_app;
  ModalFrame* m_frame;
  Box* m_prompt;
  TextLabel* m_prompt_text;
  Box* m_sections;
  Select* m_channel;
  Select* m_version;
  Box* m_platform_section;
  QWidget* m_platform_row;  // the platform toggles, wrapping onto further lines
  std::vector<QWidget*> m_platform_toggles;
  std::vector<std::string> m_platform_keys;  // offered ids, then "|", then the chosen ones shown
};

}  // namespace kivo::gui
