#pragma once

// The Development page: the empty state without a project; with one, the header (title,
// folder, tool launcher, Run split button) over the Runtime Config, Multi-Res Assets,
// Environment and Schema cards.

#include <array>
#include <memory>

#include <QWidget>

class QStackedLayout;

namespace kivo::gui {

class Box;
class DevtoolApp;
class IconWidget;
class OverlayLayer;
class TextLabel;

namespace pages {

class AnchoredPopover;
class EnvironmentCard;
class SplitPart;
class StatusIndicator;
class ToolLauncher;

class DevelopmentPage : public QWidget {
  Q_OBJECT

 public:
  DevelopmentPage(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  ~DevelopmentPage() override;
  void sync();
  ToolLauncher* tool_launcher() const { return m_launcher; }
  // The open run-mode popover's panel, else null.
  QWidget* run_mode_popover() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QWidget* build_empty();
  QWidget* build_project();
  QWidget* build_header();
  QWidget* build_runtime_card();
  QWidget* build_assets_card();
  QWidget* build_schema_card();
  QWidget* build_run_menu();
  void sync_run_button();

  DevtoolApp& m_app;
  OverlayLayer* m_popup_layer;
  std::size_t m_sync_id = 0;
  QStackedLayout* m_stack;
  QWidget* m_empty;
  QWidget* m_project;
  // empty state
  TextLabel* m_empty_title;
  Box* m_empty_open;
  Box* m_empty_new;
  // header
  TextLabel* m_title;
  TextLabel* m_path;
  Box* m_folder_link;
  TextLabel* m_folder_label;
  ToolLauncher* m_launcher;
  QWidget* m_run_split;
  SplitPart* m_run_main;
  IconWidget* m_run_icon = nullptr;
  int m_run_icon_kind = -1;
  TextLabel* m_run_label;
  SplitPart* m_run_mode;
  IconWidget* m_run_chevron = nullptr;
  std::unique_ptr<AnchoredPopover> m_run_popover;
  // cards
  TextLabel* m_runtime_title;
  Box* m_runtime_edit;
  std::array<TextLabel*, 5> m_runtime_labels{};
  std::array<TextLabel*, 5> m_runtime_values{};
  Box* m_framework_row;
  TextLabel* m_assets_title;
  Box* m_assets_recheck;
  StatusIndicator* m_assets_dot;
  TextLabel* m_assets_text;
  EnvironmentCard* m_environment;
  std::array<TextLabel*, 2> m_schema_names{};
  std::array<Box*, 2> m_schema_buttons{};
};

}  // namespace pages
}  // namespace kivo::gui
