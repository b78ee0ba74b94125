#include "gui/window/main_window.hpp"

#include <QCloseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/app_texts.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/dialog_views.hpp"
#include "gui/dialogs/new_project_dialog.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/key_filter.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/popup_filter.hpp"
#include "gui/ui/qt_translations.hpp"
#include "gui/ui/theme_style.hpp"
#include "gui/views/title_bar.hpp"
#include "gui/views/window_frame.hpp"

namespace kivo::gui {

MainWindow::MainWindow() {
  setObjectName("main-window");
  setMinimumSize(k_min_width, k_min_height);
}

MainWindow::~MainWindow() {
  if (m_app != nullptr) m_app->entity().remove_sync(m_sync_id);
  m_new_project.reset();
  m_dialogs.reset();
}

void MainWindow::attach(DevtoolApp& app) {
  m_app = &app;
  install_theme_style();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_layers = std::make_unique<OverlayLayers>(this);
  m_title_row = new TitleRow(app);
  m_tab_bar = new TabBar(app, m_layers->popup_layer());
  m_task_panel = new TaskPanel(app);
  m_page_area = new PageArea(app, m_layers->popup_layer());
  m_drawer = new OutputDrawer(app);
  m_status_bar = new StatusBar(app);
  column->addWidget(m_title_row);
  column->addWidget(m_tab_bar);
  column->addWidget(m_task_panel);
  column->addWidget(m_page_area, 1);
  column->addWidget(m_drawer);
  column->addWidget(m_status_bar);
  m_dialogs = std::make_unique<DialogViews>(app, *m_layers);
  m_layers->raise();
  m_popup_filter = std::make_unique<PopupPressFilter>([&app] { return app.open_popup != popup::none; },
                                                      [&app] { app.on_mouse_down_close_popup(); });
  m_popup_filter->install();
  m_key_filter = std::make_unique<OverlayKeyFilter>([this]() -> QWidget* {
    if (m_app == nullptr) return nullptr;
    if (m_app->open_popup != popup::none) return m_layers->popup_layer();
    if (m_app->open_dialog != DialogKind::none) return m_layers->dialog_layer();
    return nullptr;
  });
  m_key_filter->install();
  m_sync_id = app.entity().add_sync([this] { sync(); });
  sync();
}

void MainWindow::sync() {
  if (m_app == nullptr) return;
  DevtoolApp& app = *m_app;
  if (app.settings.locale != m_locale) {
    // The system's title of the window and Qt's own dialogs follow the language with the drawn texts.
    m_locale = app.settings.locale;
    const std::string_view title = gui::tr(texts::window_title, *m_locale);
    setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    if (m_qt_texts_follow) use_qt_translations(*m_locale);
  }
  // Colours are resolved when painting, so a theme picked since the last sync needs every widget
  // repainted, including those no sync touches.
  if (const Theme theme = current_theme(); theme != m_synced_theme) {
    m_synced_theme = theme;
    apply_theme(theme);
  }
  m_title_row->sync();
  m_tab_bar->sync();
  m_task_panel->setVisible(app.active_task_label.has_value());
  if (app.active_task_label) m_task_panel->sync();
  m_page_area->sync();
  m_drawer->sync();
  m_status_bar->sync();
  const bool new_project = app.open_dialog == DialogKind::new_project;
  if (new_project && !m_new_project) m_new_project = std::make_unique<NewProjectDialog>(app, m_layers->dialog_layer());
  if (!new_project) m_new_project.reset();
  if (m_new_project) m_new_project->sync();
  m_dialogs->sync();
  m_layers->raise();
  m_focus.follow(app.open_dialog != DialogKind::none, m_layers->dialog_layer());
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme_color(Slot::background));
  if (!m_qt_texts_follow) {
    m_qt_texts_follow = true;
    // The turn after this paint, when the frame has been handed to the screen.
    QTimer::singleShot(0, this, [this] {
      if (m_locale) use_qt_translations(*m_locale);
    });
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Entering or leaving full screen adds or removes the title row's room for the window buttons.
  if (event->type() == QEvent::WindowStateChange && m_title_row != nullptr) m_title_row->sync();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window always closes; the services are stopped first.
  if (m_on_close) m_on_close();
  event->accept();
}

}  // namespace kivo::gui
