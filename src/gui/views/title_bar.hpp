#pragma once

// The top of the main window: the title row (logo and name, the drag area) and
// the tab bar (project picker, page tabs, Settings), plus the project menu that
// opens under the picker.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <QWidget>

#include "gui/ui/box.hpp"

namespace kivo::gui {

class DevtoolApp;
class OverlayLayer;
class PopupHost;
class TopTab;

// The window title row: 32 px, the logo at 16 × 16 and the title, centred.
class TitleRow : public QWidget {
  Q_OBJECT

 public:
  explicit TitleRow(DevtoolApp& app, QWidget* parent = nullptr);
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  DevtoolApp& m_app;
  QWidget* m_left_spacer;
  QWidget* m_right_spacer;
  TextLabel* m_title;
};

// One row of the project menu as drawn now.
struct RecentProjectEntry {
  std::string title;
  std::filesystem::path path;
  bool is_current = false;
  bool operator==(const RecentProjectEntry&) const = default;
};

// The entries of the recent list: the open project takes the picker title,
// others their index.json window title, else their folder name.
std::vector<RecentProjectEntry> recent_project_entries(const DevtoolApp& app);
// The picker's text: the open project's window title, its folder name, or "Select Project".
std::string picker_title(const DevtoolApp& app);

// The tab bar: 36 px over the page, in `muted`.
class TabBar : public QWidget {
  Q_OBJECT

 public:
  TabBar(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  void sync();
  // The project menu's frame while it is open.
  PopupHost* project_menu() const { return m_menu; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void sync_menu();
  void open_menu();
  void close_menu();
  void place_menu();
  void fill_menu_rows();

  DevtoolApp& m_app;
  OverlayLayer* m_popup_layer;
  QWidget* m_picker_group;
  Box* m_picker;
  TextLabel* m_picker_title;
  std::array<TopTab*, 4> m_tabs{};
  Box* m_settings;
  TextLabel* m_settings_label;
  PopupHost* m_menu = nullptr;
  Box* m_menu_rows = nullptr;
  TextLabel* m_menu_caption = nullptr;
  TextLabel* m_new_label = nullptr;
  TextLabel* m_open_label = nullptr;
  std::vector<RecentProjectEntry> m_menu_keys;
  Locale m_menu_locale = Locale::zh_cn;
  bool m_menu_filled = false;
};

}  // namespace kivo::gui
