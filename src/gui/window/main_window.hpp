#pragma once

// The one main window: the title row, the tab bar, the active-task panel, the
// page area, the drawer and the status bar, with the dialog and popup layers
// above them. It reads DevtoolApp in sync() and calls its handlers.

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "gui/theme.hpp"
#include "gui/ui/key_filter.hpp"
#include "service/settings.hpp"

namespace kivo::gui {

class DevtoolApp;
class DialogViews;
class NewProjectDialog;
class OutputDrawer;
class OverlayLayers;
class PageArea;
class PopupPressFilter;
class StatusBar;
class TabBar;
class TaskPanel;
class TitleRow;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int k_width = 1160;
  static constexpr int k_height = 740;
  // The smallest size at which the tab bar, the buttons and the drawer still read. Set
  // explicitly, it is also what keeps a long text from raising the window's minimum.
  static constexpr int k_min_width = 800;
  static constexpr int k_min_height = 500;

  // An empty window; attach() fills it once the state exists.
  MainWindow();
  ~MainWindow() override;

  // Build the window's parts over `app` and follow its changes.
  void attach(DevtoolApp& app);
  // Run before the window closes (the services' stop).
  void set_on_close(std::function<void()> on_close) { m_on_close = std::move(on_close); }
  // Re-read every visible property from the state.
  void sync();

  TitleRow* title_row() const { return m_title_row; }
  TabBar* tab_bar() const { return m_tab_bar; }
  TaskPanel* task_panel() const { return m_task_panel; }
  PageArea* page_area() const { return m_page_area; }
  OutputDrawer* drawer() const { return m_drawer; }
  StatusBar* status_bar() const { return m_status_bar; }
  NewProjectDialog* new_project_dialog() const { return m_new_project.get(); }
  DialogViews* dialogs() const { return m_dialogs.get(); }
  OverlayLayers& layers() const { return *m_layers; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  DevtoolApp* m_app = nullptr;
  std::size_t m_sync_id = 0;
  Theme m_synced_theme = current_theme();
  std::function<void()> m_on_close;
  std::unique_ptr<OverlayLayers> m_layers;
  std::unique_ptr<PopupPressFilter> m_popup_filter;
  std::unique_ptr<OverlayKeyFilter> m_key_filter;
  FocusKeeper m_focus;
  TitleRow* m_title_row = nullptr;
  TabBar* m_tab_bar = nullptr;
  TaskPanel* m_task_panel = nullptr;
  PageArea* m_page_area = nullptr;
  OutputDrawer* m_drawer = nullptr;
  StatusBar* m_status_bar = nullptr;
  std::unique_ptr<NewProjectDialog> m_new_project;
  std::unique_ptr<DialogViews> m_dialogs;
  std::optional<Locale> m_locale;  // the language of the window title and of Qt's own texts
  // Qt's own texts (its dialogs, context menus) follow the locale once the first frame is out:
  // that frame shows none of them, and loading the translations would only delay it.
  bool m_qt_texts_follow = false;
};

}  // namespace kivo::gui
