#pragma once

// The Development page: the empty state without a project; with one, the header (title,
// folder, tool launcher, Run split button) over the Runtime Config, Multi-Res Assets,
// Environment and Schema cards.

#include <array>
#include <filesystem>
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
  // Null until a project has been open: the project's view is built then.
  ToolLauncher* tool_launcher() const { return m_launcher; }
  // The open run-mode popover's panel, else null.
  QWidget* run_mode_popover() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QWidget* build_empty();
  void ensure_empty_view();
  void ensure_project_view();
  // Put `view` in the stack if it is not there yet and show it.
  void show_view(QWidget* view);
  // The project's view from the project open in `dir`.
  void sync_project(const std::filesystem::path& dir);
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
  QWidget* m_empty = nullptr;
  QWidget* m_project = nullptr;
  // empty state
  TextLabel* m_empty_title = nullptr;
  Box* m_empty_open = nullptr;
  Box* m_empty_new = nullptr;
  // header
  TextLabel* m_title = nullptr;
  TextLabel* m_path = nullptr;
  Box* m_folder_link = nullptr;
  TextLabel* m_folder_label = nullptr;
  ToolLauncher* m_launcher = nullptr;
  QWidget* m_run_split = nullptr;
  SplitPart* m_run_main = nullptr;
  IconWidget* m_run_icon = nullptr;
  int m_run_icon_kind = -1;
  TextLabel* m_run_label = nullptr;
  SplitPart* m_run_mode = nullptr;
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
