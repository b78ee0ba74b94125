#pragma once

// The Runtime Configuration dialog: window and basics, fonts, multi-resolution
// assets, features and platform (Steam, custom cursors) and, behind a
// disclosure, advanced rendering and entry settings of index.json, in the
// configuration frame (instance 10). Its texts follow the locale it opened in;
// the font and cursor rows are rebuilt only when their lists change.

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
class Switch;
class TextInput;

class RuntimeConfigDialog {
 public:
  static constexpr std::uint64_t k_instance = 10;
  static constexpr int k_width = 640;
  static constexpr int k_control_width = 280;
  RuntimeConfigDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer);
  ~RuntimeConfigDialog();
  RuntimeConfigDialog(const RuntimeConfigDialog&) = delete;
  RuntimeConfigDialog& operator=(const RuntimeConfigDialog&) = delete;
  void sync();
  ConfigModalFrame* frame() const { return m_frame; }

 private:
  struct FontRowView {
    QWidget* row;
    Select* kind;
    Box* remove;
  };
  struct SwitchView {
    Switch* control;
    bool (*value)(const DevtoolApp&);
  };
  void rebuild_font_rows();
  void rebuild_cursor_rows();
  void sync_selects();

  DevtoolApp& m_app;
  OverlayLayer* m_popup_layer;
  ConfigModalFrame* m_frame = nullptr;
  std::vector<Select*> m_selects;  // window state, mode, policy, autorun, backend, present mode
  std::vector<SwitchView> m_switches;
  Box* m_font_list = nullptr;
  std::vector<FontRowView> m_font_rows;
  std::vector<const TextInput*> m_font_keys;
  Box* m_cursor_block = nullptr;
  Box* m_cursor_list = nullptr;
  std::vector<const TextInput*> m_cursor_keys;
  std::vector<QWidget*> m_cursor_rows;
  QWidget* m_fixed_row = nullptr;
  QWidget* m_scales_row = nullptr;
  QWidget* m_policy_row = nullptr;
  std::vector<QWidget*> m_steam_rows;
  std::vector<QWidget*> m_advanced_rows;
  std::unique_ptr<DisclosureSlot> m_advanced;
};

}  // namespace kivo::gui
