#pragma once

// The tool launcher of the Development page's header: the main button that opens the project
// in the effective tool, the menu toggle and, while open, the grouped tool menu.

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "gui/app/known_tools.hpp"
#include "service/settings.hpp"

namespace kivo::gui {

class Box;
class DevtoolApp;
class IconWidget;
class OverlayLayer;
class TextLabel;

namespace pages {

class AnchoredPopover;
class SplitPart;

class ToolLauncher : public QWidget {
  Q_OBJECT

 public:
  ToolLauncher(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  ~ToolLauncher() override;
  void sync();
  SplitPart* main_button() const { return m_main; }
  SplitPart* menu_toggle() const { return m_toggle; }
  // The open menu's panel, else null.
  QWidget* menu() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QWidget* build_menu();
  void fill_menu();

  DevtoolApp& m_app;
  SplitPart* m_main;
  IconWidget* m_icon = nullptr;
  int m_icon_kind = -1;
  TextLabel* m_label;
  SplitPart* m_toggle;
  std::unique_ptr<AnchoredPopover> m_popover;
  Box* m_rows = nullptr;
  std::vector<DetectedTool> m_menu_tools;
  std::string m_menu_selected;
  Locale m_menu_locale = Locale::zh_cn;
  bool m_menu_filled = false;
};

}  // namespace pages
}  // namespace kivo::gui
